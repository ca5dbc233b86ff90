#!/usr/bin/env bash
# The README's two set-up commands on a machine without GoogleTest, in a
# scratch copy of the source tree where GoogleTest is hidden from CMake: the
# first must build the program and list the demo module exactly as the golden
# listing has it, and the guide-modules command after it must build the
# companion programs and the guides' modules; the second must fail, saying
# that GoogleTest is missing.
# A build without tests at all must fail the test command too. Without
# libsndfile and libsoxr (pkg-config hidden from CMake) the first command
# must still build the program and list the demo, without brindle-as, and
# the second must fail, saying what is missing; one without nettle (a
# pkg-config that knows no nettle) builds every program but brindle-info,
# and one without SQLite every program, with a brindle-batch that refuses
# --catalog and lists all the same.
# Fails on any other outcome.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/readme_commands.sh
first_command=$(brindle_readme_command 1)
second_command=$(brindle_readme_command 2)
[ -n "$first_command" ] && [ -n "$second_command" ] || { echo "the README lacks its two set-up commands" >&2; exit 1; }

fail() {
  echo ".ci/without-googletest.sh: $*" >&2
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tar --exclude='./build*' --exclude=./.git --exclude=./out -cf - . | tar -C "$scratch" -xf -
cd "$scratch"

# Configured once with GoogleTest hidden; the README's commands reconfigure
# the same build folder, which keeps that setting.
cmake --preset default -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >configure.log 2>&1 ||
  { cat configure.log >&2; fail "configuring without GoogleTest failed"; }
grep -q '^-- GoogleTest not found' configure.log || fail "configuring did not say that GoogleTest is missing"

echo "== the first command: build and list the demo module"
(eval "$first_command") \
  >first.out 2>first.err || { cat first.err >&2; fail "the first command failed without GoogleTest"; }
[ ! -e build/tests/test_cli ] || fail "a test program was built without GoogleTest"
./build/brindle examples/demo.mod | cmp - tests/golden/demo.v0.dis || fail "the demo listing differs from tests/golden/demo.v0.dis"

echo "== the guide-modules command, after the first"
guide_command=$(brindle_readme_guide_command)
[ -n "$guide_command" ] || fail "the README lacks its guide-modules command"
(eval "$guide_command") >guide.out 2>&1 || { cat guide.out >&2; fail "the guide-modules command failed without GoogleTest"; }
[ -x build/brindle-as ] && [ -x build/brindle-batch ] && [ -s out/guide/archive/sub/tune.mod ] ||
  fail "the guide-modules command did not build the companion programs and write out/guide/"

echo "== the second command: build and run the tests"
if (eval "$second_command") >second.out 2>&1; then
  cat second.out >&2
  fail "the test command passed without GoogleTest"
fi
[ -x build/brindle-info ] || fail "the test command's build did not make brindle-info"
grep -q 'GoogleTest was not found' second.out || { cat second.out >&2; fail "the test command failed without saying that GoogleTest is missing"; }
sed -n '/googletest_not_found/,/GoogleTest was not found/p' second.out | head -4

echo "== the test command on a build without tests"
rm -rf build
cmake --preset default -DBRINDLE_TESTS=OFF >/dev/null 2>&1 || fail "configuring with BRINDLE_TESTS=OFF failed"
if ctest --preset default >none.out 2>&1; then
  cat none.out >&2
  fail "the test command passed having run no test"
fi
grep -q 'No tests were found' none.out || { cat none.out >&2; fail "the test command on a build without tests failed for another reason"; }

echo "== without libsndfile and libsoxr: the first command, then the second"
rm -rf build
cmake --preset default -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON >audio.log 2>&1 ||
  { cat audio.log >&2; fail "configuring without pkg-config failed"; }
grep -q '^-- libsndfile or libsoxr not found' audio.log || fail "configuring did not say that libsndfile or libsoxr is missing"
(eval "$first_command") >audio-first.out 2>&1 || { cat audio-first.out >&2; fail "the first command failed without libsndfile and libsoxr"; }
./build/brindle examples/demo.mod | cmp - tests/golden/demo.v0.dis || fail "the demo listing differs without libsndfile and libsoxr"
[ ! -e build/brindle-as ] || fail "brindle-as was built without libsndfile and libsoxr"
if (eval "$second_command") >audio-second.out 2>&1; then
  cat audio-second.out >&2
  fail "the test command passed without libsndfile and libsoxr"
fi
grep -q 'libsndfile or libsoxr was not found' audio-second.out || { cat audio-second.out >&2; fail "the test command failed without saying that libsndfile or libsoxr is missing"; }

echo "== without nettle: the programs but brindle-info"
rm -rf build no-nettle
mkdir no-nettle
real_pkg_config=$(command -v pkg-config)
printf '#!/bin/sh\nfor a in "$@"; do [ "$a" = nettle ] && exit 1; done\nexec %s "$@"\n' "$real_pkg_config" >no-nettle/pkg-config
chmod +x no-nettle/pkg-config
cmake --preset default -DBRINDLE_TESTS=OFF -DPKG_CONFIG_EXECUTABLE="$PWD/no-nettle/pkg-config" >nettle.log 2>&1 ||
  { cat nettle.log >&2; fail "configuring without nettle failed"; }
grep -q '^-- nettle not found: building without brindle-info' nettle.log || fail "configuring did not say that nettle is missing"
cmake --build --preset default --parallel "$(nproc)" >nettle-build.log 2>&1 || { cat nettle-build.log >&2; fail "building without nettle failed"; }
[ -x build/brindle ] && [ -x build/brindle-as ] && [ -x build/brindle-batch ] && [ ! -e build/brindle-info ] ||
  fail "without nettle the build did not make the three other programs, or made brindle-info"

echo "== without SQLite: every program, brindle-batch without --catalog"
rm -rf build no-sqlite
mkdir no-sqlite
printf '#!/bin/sh\nfor a in "$@"; do [ "$a" = sqlite3 ] && exit 1; done\nexec %s "$@"\n' "$real_pkg_config" >no-sqlite/pkg-config
chmod +x no-sqlite/pkg-config
cmake --preset default -DBRINDLE_TESTS=OFF -DPKG_CONFIG_EXECUTABLE="$PWD/no-sqlite/pkg-config" >sqlite.log 2>&1 ||
  { cat sqlite.log >&2; fail "configuring without SQLite failed"; }
grep -q '^-- SQLite or nettle not found: building brindle-batch without --catalog' sqlite.log ||
  fail "configuring did not say that SQLite is missing"
cmake --build --preset default --parallel "$(nproc)" >sqlite-build.log 2>&1 || { cat sqlite-build.log >&2; fail "building without SQLite failed"; }
[ -x build/brindle ] && [ -x build/brindle-as ] && [ -x build/brindle-batch ] && [ -x build/brindle-info ] ||
  fail "without SQLite the build did not make all four programs"
mkdir -p no-sqlite/music && cp examples/demo.mod no-sqlite/music/
if ./build/brindle-batch --catalog no-sqlite/c.sqlite -o no-sqlite/out no-sqlite/music >no-sqlite/batch.out 2>&1; then
  fail "brindle-batch built without SQLite took --catalog"
fi
grep -q -- '--catalog is not available: this brindle-batch was built without SQLite or nettle' no-sqlite/batch.out ||
  { cat no-sqlite/batch.out >&2; fail "brindle-batch built without SQLite did not say why it refuses --catalog"; }
[ ! -e no-sqlite/out/music ] || fail "brindle-batch built without SQLite listed modules before refusing --catalog"
./build/brindle-batch --no-progress -o no-sqlite/out no-sqlite/music 2>/dev/null || fail "brindle-batch built without SQLite does not list"

echo "without GoogleTest: the program builds and lists the demo; the test command fails and says why; the same without libsndfile and libsoxr, and every program but brindle-info without nettle, and brindle-batch without --catalog without SQLite"

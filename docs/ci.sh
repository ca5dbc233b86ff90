#!/usr/bin/env bash
# Install and package check, run after the default build in build/:
# installs into a scratch prefix, builds the Debian package, runs lintian on
# it, unpacks it into a scratch root, and checks that the package depends on
# the libraries the programs link (libsndfile and libsoxr for brindle-as
# too), that the program there lists the demo module exactly as
# ./build/brindle does, that the assembler there
# assembles that listing into what ./build/brindle-as makes of it, that
# brindle-batch there lists it the same way with the brindle installed beside
# it, that brindle-info there tells the demo module's facts as
# ./build/brindle-info does and depends on nettle, that the manual pages are
# there, compressed, and render, that the
# copyright file and the changelog are there, and that the package has the
# version of the
# changelog and the manual pages. Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "docs/ci.sh: $*" >&2
  exit 1
}

[ -x build/brindle ] || fail "build/brindle is missing: run the default build first"
[ -x build/brindle-as ] || fail "build/brindle-as is missing: run the default build first"
[ -x build/brindle-info ] || fail "build/brindle-info is missing: run the default build first (it needs nettle-dev)"
[ -f examples/demo.mod ] || fail "examples/demo.mod is missing"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The manual page renders with whichever formatter is here.
render_manual() {
  if command -v mandoc >/dev/null 2>&1; then
    mandoc -T ascii "$1"
  elif command -v man >/dev/null 2>&1; then
    MANWIDTH=80 man -l "$1"
  else
    fail "neither man nor mandoc is installed to render the manual page"
  fi
}

# An installed manual page is its docs/ source compressed with gzip -9n,
# byte for byte, so that every build makes the same file.
check_manual() {  # installed page, source page, the text of its NAME line
  [ -f "$1" ] || fail "manual page missing: $1"
  gzip -9n -c "$2" | cmp -s - "$1" || fail "$1 is not $2 compressed with gzip -9n"
  gzip -dc "$1" >"$scratch/manual.1"
  render_manual "$scratch/manual.1" >"$scratch/manual.txt" || fail "the manual page $1 does not render"
  grep -q "$3" "$scratch/manual.txt" || fail "rendered manual page $1 lacks its NAME line"
}
check_manuals() {  # the folder of the installed pages
  check_manual "$1/brindle.1.gz" docs/brindle.1 'brindle - disassemble a MOD music module'
  check_manual "$1/brindle-as.1.gz" docs/brindle-as.1 'brindle-as - assemble a brindle listing back into a MOD music module'
  check_manual "$1/brindle-batch.1.gz" docs/brindle-batch.1 'brindle-batch - list every module of an archive'
  check_manual "$1/brindle-info.1.gz" docs/brindle-info.1 'brindle-info - the facts, fingerprints and play time of MOD modules'
}

# brindle-info tells the same facts as the build's own.
./build/brindle-info --json examples/demo.mod >"$scratch/expected-info.json"
check_info() {
  "$1" --json examples/demo.mod >"$scratch/got-info.json" || fail "$1 failed on the demo module"
  cmp "$scratch/expected-info.json" "$scratch/got-info.json" || fail "$1 tells the demo module's facts differently"
}

# Both must list the demo module exactly as the build's own program does, and
# assemble that listing into the module that the build's own assembler makes.
./build/brindle examples/demo.mod >"$scratch/expected.dis"
./build/brindle -v -f w -p "$scratch/expected-" examples/demo.mod >"$scratch/expected-v.dis" 2>/dev/null
./build/brindle-as -o "$scratch/expected.mod" "$scratch/expected.dis"
check_program() {  # the installed brindle; brindle-as is beside it
  "$1" examples/demo.mod >"$scratch/got.dis" || fail "$1 failed on the demo module"
  cmp "$scratch/expected.dis" "$scratch/got.dis" || fail "$1 lists the demo module differently"
  "$1-as" -o "$scratch/got.mod" "$scratch/got.dis" || fail "$1-as failed on the demo listing"
  cmp "$scratch/expected.mod" "$scratch/got.mod" || fail "$1-as assembles the demo listing differently"
  "$1-as" --version | grep -qx "brindle-as $(sed -n 's/^project(brindle VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ||
    fail "$1-as --version does not give the project version"
}
# brindle-batch runs the brindle installed beside it, and names the module
# by its absolute path.
./build/brindle "$(pwd)/examples/demo.mod" >"$scratch/expected-batch.dis"
check_batch() {
  rm -rf "$scratch/batch"
  "$1" --no-progress -o "$scratch/batch" examples/demo.mod 2>"$scratch/batch.err" || fail "$1 failed on the demo module"
  cmp "$scratch/expected-batch.dis" "$scratch/batch/demo.mod/demo.mod.dis" || fail "$1 lists the demo module differently"
  grep -qx "1 modules: 1 listed, 0 failed, 0 skipped; report in $scratch/batch/report.tsv" "$scratch/batch.err" ||
    fail "$1 ends with another line: $(cat "$scratch/batch.err")"
  PATH=/nonexistent "$1" --no-progress --force -o "$scratch/batch" examples/demo.mod 2>/dev/null ||
    fail "$1 does not find the brindle installed beside it"
}

echo "== cmake --install"
cmake --install build --prefix "$scratch/prefix" >/dev/null
check_program "$scratch/prefix/bin/brindle"
check_batch "$scratch/prefix/bin/brindle-batch"
check_info "$scratch/prefix/bin/brindle-info"
check_manuals "$scratch/prefix/share/man/man1"

echo "== cpack -G DEB"
(cd build && cpack -G DEB -B "$scratch/package") >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = brindle ] || fail "package name is not brindle"
[ "$(dpkg-deb -f "$deb" Section)" = sound ] || fail "package section is not sound"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "package has no maintainer"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "package does not depend on libc6"
dpkg-deb -f "$deb" Depends | grep -q libstdc++6 || fail "package does not depend on libstdc++6"
# brindle-as --convert's audio libraries.
dpkg-deb -f "$deb" Depends | grep -q libsndfile1 || fail "package does not depend on libsndfile1"
dpkg-deb -f "$deb" Depends | grep -q libsoxr0 || fail "package does not depend on libsoxr0"
dpkg-deb -f "$deb" Depends | grep -q libnettle || fail "package does not depend on nettle, which brindle-info uses"
dpkg-deb -f "$deb" Depends | grep -q libsqlite3 || fail "package does not depend on SQLite, which brindle-batch's catalogue uses"

dpkg-deb -c "$deb"

echo "== lintian"
command -v lintian >/dev/null 2>&1 || fail "lintian is not installed"
# Errors and warnings fail; of the notes (I:), those on the hardening fail too.
if ! lintian --display-info --fail-on error,warning "$deb" >"$scratch/lintian.txt" 2>&1; then
  cat "$scratch/lintian.txt" >&2
  fail "lintian reports an error or a warning"
fi
grep -v '^running with root privileges' "$scratch/lintian.txt" || true
if grep -q ' hardening-' "$scratch/lintian.txt"; then
  fail "lintian finds the program built without part of the hardening"
fi
echo "lintian: no error, no warning, no hardening note"

root="$scratch/root"
dpkg -x "$deb" "$root"
check_program "$root/usr/bin/brindle"
check_batch "$root/usr/bin/brindle-batch"
check_info "$root/usr/bin/brindle-info"
check_manuals "$root/usr/share/man/man1"

# The copyright file in Debian's machine-readable format, its licence text
# that of LICENSE, and the changelog, compressed as the manual page is.
doc="$root/usr/share/doc/brindle"
[ -f "$doc/copyright" ] || fail "the package has no usr/share/doc/brindle/copyright"
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$doc/copyright" || fail "the copyright file lacks LICENSE's copyright line"
grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file does not name the MIT (Expat) licence"
sed -n '/^Permission is hereby granted/,$p' LICENSE | sed 's/^$/./; s/^/ /' >"$scratch/licence.txt"
sed -n '/^ Permission is hereby granted/,$p' "$doc/copyright" | cmp -s - "$scratch/licence.txt" ||
  fail "the copyright file's licence text is not LICENSE's"
gzip -9n -c docs/changelog | cmp -s - "$doc/changelog.gz" || fail "the package's changelog.gz is not docs/changelog compressed with gzip -9n"
echo "usr/share/doc/brindle/copyright:"
sed -n '1,/^License:/p' "$doc/copyright" | sed 's/^/  /'

# One version: the package's, the changelog's newest entry's and the manual pages'.
version=$(dpkg-deb -f "$deb" Version)
[ "$(sed -n '1s/^brindle (\([^)]*\)).*/\1/p' docs/changelog)" = "$version" ] ||
  fail "package version $version is not the changelog's"
for page in docs/brindle.1 docs/brindle-as.1 docs/brindle-batch.1 docs/brindle-info.1; do
  grep -m1 '^\.TH ' "$page" | grep -qF "\"brindle $version\"" || fail "package version $version is not that of $page"
done
"$root/usr/bin/brindle" -v -f w -p "$scratch/got-" examples/demo.mod >/dev/null 2>&1 ||
  fail "the packaged program failed to write WAVE files"
wavs=0
for f in "$scratch"/expected-*.wav; do
  [ -f "$f" ] || fail "./build/brindle wrote no WAVE file for the demo module"
  cmp "$f" "$scratch/got-${f#"$scratch"/expected-}" || fail "the packaged program wrote a different $(basename "$f")"
  wavs=$((wavs + 1))
done

echo "package $(basename "$deb") $version: programs, $wavs WAVE files, manual pages, copyright file and changelog check out"

#!/usr/bin/env bash
# Install and package check, run after the default build in build/:
# installs into a scratch prefix, builds the Debian package, unpacks it into
# a scratch root, and checks that the program there lists the demo module
# exactly as ./build/brindle does and that its manual page is there and
# renders. Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "docs/ci.sh: $*" >&2
  exit 1
}

[ -x build/brindle ] || fail "build/brindle is missing: run the default build first"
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

check_manual() {
  [ -f "$1" ] || fail "manual page missing: $1"
  render_manual "$1" >"$scratch/manual.txt" || fail "the manual page does not render"
  grep -q 'brindle - disassemble a MOD music module' "$scratch/manual.txt" || fail "rendered manual page lacks its NAME line"
}

# Both must list the demo module exactly as the build's own program does.
./build/brindle examples/demo.mod >"$scratch/expected.dis"
./build/brindle -v -f w -p "$scratch/expected-" examples/demo.mod >"$scratch/expected-v.dis" 2>/dev/null
check_program() {
  "$1" examples/demo.mod >"$scratch/got.dis" || fail "$1 failed on the demo module"
  cmp "$scratch/expected.dis" "$scratch/got.dis" || fail "$1 lists the demo module differently"
}

echo "== cmake --install"
cmake --install build --prefix "$scratch/prefix" >/dev/null
check_program "$scratch/prefix/bin/brindle"
check_manual "$scratch/prefix/share/man/man1/brindle.1"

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

dpkg-deb -c "$deb"

root="$scratch/root"
dpkg -x "$deb" "$root"
check_program "$root/usr/bin/brindle"
check_manual "$root/usr/share/man/man1/brindle.1"
"$root/usr/bin/brindle" -v -f w -p "$scratch/got-" examples/demo.mod >/dev/null 2>&1 ||
  fail "the packaged program failed to write WAVE files"
wavs=0
for f in "$scratch"/expected-*.wav; do
  [ -f "$f" ] || fail "./build/brindle wrote no WAVE file for the demo module"
  cmp "$f" "$scratch/got-${f#"$scratch"/expected-}" || fail "the packaged program wrote a different $(basename "$f")"
  wavs=$((wavs + 1))
done

echo "package $(basename "$deb"): program, $wavs WAVE files and manual page check out"

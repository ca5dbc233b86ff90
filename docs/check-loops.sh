#!/bin/sh
# Checks the loop rule of the README's "Loop points for a sample editor"
# and the -f l and -f 8 files against libxmp and libsndfile, on real
# modules:
#
#   sh docs/check-loops.sh [BRINDLE] MODULE...
#
# BRINDLE defaults to ./build/brindle. Each module is listed with the WAVE
# files of whole samples (-f l) and with the 8SVX files (-f 8) into scratch
# folders, and check-loops.c
# (built here against libxmp and libsndfile, Debian packages libxmp-dev and
# libsndfile1-dev) compares every instrument's listed loop with libxmp's,
# and its files, as libsndfile reads them, with libxmp's sample bytes, loop
# and the root note of its finetune. Not part of CI: it needs modules that the
# project does not ship. For example, with the modules of three Debian
# game-data packages:
#
#   tmp=$(mktemp -d)
#   (cd "$tmp" && apt-get download tecnoballz-data ri-li-data freedroid-data)
#   for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$tmp/x"; done
#   find "$tmp/x" -iname '*.mod' -exec sh docs/check-loops.sh {} +
set -eu
brindle=./build/brindle
# A first argument that is an executable file is the program to check.
if [ -f "${1:-}" ] && [ -x "$1" ]; then
    brindle=$1
    shift
fi
[ "$#" -gt 0 ] || { echo "usage: sh docs/check-loops.sh [BRINDLE] MODULE..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -o "$work/check-loops" "$here/check-loops.c" -lxmp -lsndfile -lm
status=0
n=0
for module in "$@"; do
    n=$((n + 1))
    mkdir "$work/$n" "$work/$n.8"
    if ! "$brindle" -f l -p "$work/$n/" "$module" > "$work/$n.dis" 2> "$work/$n.log" ||
        ! "$brindle" -f 8 -p "$work/$n.8/" "$module" > "$work/$n.8.dis" 2>> "$work/$n.log"; then
        printf '%s: brindle failed: %s\n' "$module" "$(cat "$work/$n.log")"
        status=1
        continue
    fi
    "$work/check-loops" "$module" "$work/$n.dis" "$work/$n.8.dis" || status=1
done
exit "$status"

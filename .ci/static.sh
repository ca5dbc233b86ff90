#!/usr/bin/env bash
# The static build, run after the default build in build/: builds the
# `static` preset, checks that its program is linked statically, and that it
# writes exactly what the default build's program writes (listing, standard
# error, exit status and every sample file) on the demo module, on generated
# modules and on damaged copies of them, in every sample format. Prints the
# hardening the static program carries. Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo ".ci/static.sh: $*" >&2
  exit 1
}

[ -x build/brindle ] || fail "build/brindle is missing: run the default build first"
[ -f examples/demo.mod ] || fail "examples/demo.mod is missing"

cmake --preset static -DBRINDLE_WERROR="${BRINDLE_WERROR:-ON}" >/dev/null
cmake --build --preset static
cmake --build --preset static --target make_bench_modules
dynamic=$(pwd)/build/brindle
static=$(pwd)/build-static/brindle

# No program interpreter and no shared libraries.
readelf -lW "$static" | grep -q 'Requesting program interpreter' && fail "$static needs a program interpreter"
readelf -dW "$static" | grep -q '(NEEDED)' && fail "$static needs shared libraries"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
modules=$scratch/modules
mkdir -p "$modules"
cp examples/demo.mod "$modules/"
build-static/bench/make_bench_modules "$modules" >/dev/null
rm -f "$modules"/*.raw
mkdir -p "$scratch/batch"
build-static/bench/make_bench_modules "$scratch/batch" batch 40 >/dev/null
cp "$scratch/batch"/0000*.mod "$modules/"
# Damaged copies: cut inside the header, inside the patterns, inside the
# last sample; and a file of the demo's bytes under a name with spaces.
head -c 600 examples/demo.mod >"$modules/cut-header.mod"
head -c 2500 examples/demo.mod >"$modules/cut-patterns.mod"
head -c "$(($(stat -c %s examples/demo.mod) - 100))" examples/demo.mod >"$modules/cut-sample.mod"
cp examples/demo.mod "$modules/demo copy.mod"

option_sets=(
  ""
  "-v"
  "-v -v"
  "-u -v"
  "-np -ns"
  "-f s"
  "-f a -v"
  "-f w"
  "-f w1"
  "-f l"
  "-f w1 -f l -v"
  "-f 8"
  "-m -f w1 -f 8 -v"
  "-f s -p x -s .raw"
  "-c 4 -i 15"
  "-c 8"
  "-y"
  "-x -f s"
)

# Runs one program in a fresh folder with the module given by its full path,
# under the same name (so that the usage screen agrees), and keeps what it
# wrote.
run_in() {  # folder, program, module, options...
  local dir=$1 program=$2 module=$3
  shift 3
  mkdir -p "$dir/files"
  local status=0
  (cd "$dir/files" && exec -a brindle "$program" "$@" "$module" >../stdout 2>../stderr </dev/null) || status=$?
  echo "$status" >"$dir/status"
}

count=0
for module in "$modules"/*.mod; do
  for options in "${option_sets[@]}"; do
    # shellcheck disable=SC2086 # the options split into words on purpose
    run_in "$scratch/run/dynamic" "$dynamic" "$module" $options
    # shellcheck disable=SC2086
    run_in "$scratch/run/static" "$static" "$module" $options
    if ! diff -r "$scratch/run/dynamic" "$scratch/run/static" >"$scratch/diff"; then
      head -20 "$scratch/diff" >&2
      fail "the static program differs on $(basename "$module") with options '$options'"
    fi
    rm -rf "$scratch/run"
    count=$((count + 1))
  done
done
echo "static build: $count runs write the same listing, messages, status and files as the default build"

# What the static program keeps of the hardening. Relocation read-only
# (RELRO) and immediate binding are applied by the C library's own start-up
# code in a static program; a static PIE also loads at a random address.
# Each tool's output is taken whole first: grep -q stops reading at its
# first match, and the tool's broken pipe would then fail the pipeline.
headers=$(readelf -hlW "$static")
dynamic=$(readelf -dW "$static" 2>/dev/null || true)
symbols=$(nm "$static" 2>/dev/null || true)
type=$(awk '/Type:/ {print $2; exit}' <<<"$headers")
relro=no; grep -q GNU_RELRO <<<"$headers" && relro=yes
now=no; grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" && now=yes
canary=no; grep -q '__stack_chk_fail' <<<"$symbols" && canary=yes
fortify=no; grep -Eq ' T __(v?s?n?f?printf|memcpy|memmove|memset|fread|read)_chk$' <<<"$symbols" && fortify=yes
[ "$type" = DYN ] && pie=yes || pie=no
echo "static build: PIE $pie, RELRO $relro, BIND_NOW flag $now, stack protector referenced $canary," \
  "checked C library functions linked $fortify"

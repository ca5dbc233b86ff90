#!/usr/bin/env bash
# Fuzzes the whole run with libFuzzer.
#
#   bash fuzz/run.sh [seconds [jobs]]
#
# Builds the fuzz target with clang++-14 in build-fuzz/ (or $BRINDLE_FUZZ_BUILD),
# writes the seed corpus, checks every kept regression input, then fuzzes for
# the given seconds (default 600) with the given number of parallel jobs
# (default 1). The corpus grows in build-fuzz/fuzz-corpus/ from run to run;
# a finding is written to build-fuzz/fuzz-artifacts/ and ends the run with a
# nonzero status. Copy a finding to fuzz/regressions/ to keep it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
jobs=${2:-1}
build=${BRINDLE_FUZZ_BUILD:-build-fuzz}
compiler=${BRINDLE_FUZZ_CXX:-clang++-14}

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLE_FUZZ=ON -DBRINDLE_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_brindle make_corpus -j "$(nproc)"

fuzzer="$build/fuzz/fuzz_brindle"
seeds="$build/fuzz-seeds"
corpus="$build/fuzz-corpus"
artifacts="$(pwd)/$build/fuzz-artifacts"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$artifacts"
"$build/fuzz/make_corpus" "$seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Every kept finding must run clean before new ones are looked for.
shopt -s nullglob
regressions=(fuzz/regressions/*.bin)
if [ ${#regressions[@]} -gt 0 ]; then
  echo "== ${#regressions[@]} regression inputs"
  "$fuzzer" -close_fd_mask=2 "${regressions[@]}"
fi

flags=(
  -max_total_time="$seconds"
  -max_len=262144
  -timeout=10
  -rss_limit_mb=2048
  -close_fd_mask=2
  -dict=fuzz/brindle.dict
  -artifact_prefix="$artifacts/"
  -print_final_stats=1
)
if [ "$jobs" -gt 1 ]; then
  # Fork mode would otherwise carry on past timeouts and memory blow-ups.
  flags+=(-fork="$jobs" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
fi
echo "== fuzzing for ${seconds}s with $jobs job(s)"
"$fuzzer" "${flags[@]}" "$corpus" "$seeds"

found=("$artifacts"/*)
if [ ${#found[@]} -gt 0 ]; then
  echo "findings in $artifacts:" >&2
  printf '  %s\n' "${found[@]}" >&2
  exit 1
fi

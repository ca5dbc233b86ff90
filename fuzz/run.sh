#!/usr/bin/env bash
# Fuzzes the whole run with libFuzzer.
#
#   bash fuzz/run.sh [seconds [jobs]]
#
# Builds the fuzz target in build-fuzz/ (or $BRINDLE_FUZZ_BUILD) with the
# newest clang++ on PATH (or $BRINDLE_FUZZ_CXX), writes the seed corpus, checks
# every kept regression input, then fuzzes for the given seconds (default
# 600) with the given number of parallel jobs (default 1). The corpus grows
# in build-fuzz/fuzz-corpus/ from run to run; every run starts with an empty
# build-fuzz/fuzz-artifacts/, where a finding is written and ends the run
# with a nonzero status. Copy a finding to fuzz/regressions/ to keep it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
jobs=${2:-1}
build=${BRINDLE_FUZZ_BUILD:-build-fuzz}
source .ci/deps.sh
compiler=${BRINDLE_FUZZ_CXX:-$(brindle_find_clang || true)}
if [ -z "$compiler" ]; then
  echo "fuzz/run.sh: no clang++ on PATH (Debian: apt-get install clang libclang-rt-dev)" >&2
  exit 1
fi
if ! brindle_fuzzer_links "$compiler"; then
  echo "fuzz/run.sh: $compiler links no libFuzzer target; install its runtime (Debian: libclang-rt-$("$compiler" -dumpversion | cut -d. -f1)-dev)" >&2
  exit 1
fi
echo "== fuzzing with $compiler $("$compiler" -dumpversion)"

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLE_FUZZ=ON -DBRINDLE_TESTS=OFF -DBRINDLE_WERROR="${BRINDLE_WERROR:-OFF}" >/dev/null
cmake --build "$build" --target fuzz_brindle make_corpus -j "$(nproc)"

fuzzer="$build/fuzz/fuzz_brindle"
seeds="$build/fuzz-seeds"
corpus="$build/fuzz-corpus"
artifacts="$(pwd)/$build/fuzz-artifacts"
# A finding from an earlier run must not fail this one: it is in the
# regressions when it was kept.
rm -rf "$seeds" "$artifacts"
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

#!/usr/bin/env bash
# The coverage report: builds the coverage preset (gcov counters, in
# build-coverage/), runs the whole test suite there, and prints every line
# of the .cpp files of src/ that no test ran, file by file, with a count a
# file and in all (the inline code of headers is left out).
# There is no threshold: the report is for reading. The step fails when the
# build fails or gcov reads no counters; the tests are the default and
# sanitizer suites' to pass (CI runs both before this step), so a test that
# fails only here is named in the report, not fatal: the runs as another
# user cannot write their counters where that user may not enter the tree
# (a clone in a private temporary folder), and their messages then differ.
#
#   bash .ci/coverage.sh            the report on standard output
#   BRINDLE_COVERAGE_OUT=FILE       also kept in FILE
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

command -v gcov >/dev/null || { echo ".ci/coverage.sh: gcov (from gcc) is needed" >&2; exit 1; }

cmake --preset coverage -DBRINDLE_WERROR="${BRINDLE_WERROR:-ON}" >/dev/null
cmake --build --preset coverage --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
# Counters from an earlier run would add to this one's.
find build-coverage -name '*.gcda' -delete
# The tests run the programs as another user too, and under limits of file
# size and processes: every run may write its counters (files made 0666 in
# folders that anyone may write), and a run that cannot says so into no
# message that a test compares.
chmod -R a+rwX build-coverage
failed_here=""
(umask 000; GCOV_ERROR_FILE=/dev/null ctest --preset coverage --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}") \
  >build-coverage/ctest.log 2>&1 || failed_here=$(grep -E '^[[:space:]]+[0-9]+ - .* \(Failed\)$' build-coverage/ctest.log || true)
grep -E 'tests passed|tests failed' build-coverage/ctest.log || { tail -n 40 build-coverage/ctest.log; exit 1; }

# gcov writes its .gcov files into the folder it runs in: a scratch one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
report=$work/report.txt
: >"$report"
total=0
lines=0
for object in $(find build-coverage/CMakeFiles -name '*.cpp.gcno' -path '*/src/*' | sort); do
  source=${object#*/src/}
  source=src/${source%.gcno}
  [ -f "$source" ] || continue
  (cd "$work" && gcov -p "$root/${object%.gcno}.o" >/dev/null 2>&1) || true
  gcov_file=$(find "$work" -maxdepth 1 -name "*#${source//\//#}.gcov" | head -n 1)
  [ -n "$gcov_file" ] || continue
  # "#####" marks a line that was compiled and never ran; "-" one without code.
  missed=$(awk -F: -v file="$source" '$1 ~ /#####/ { n = $2 + 0; sub(/^[^:]*:[^:]*:/, ""); printf "%s:%d: %s\n", file, n, $0 }' "$gcov_file")
  counted=$(awk -F: '$1 !~ /-/ { c++ } END { print c + 0 }' "$gcov_file")
  lines=$((lines + counted))
  if [ -n "$missed" ]; then
    count=$(printf '%s\n' "$missed" | wc -l)
    total=$((total + count))
    { echo "== $source: $count of $counted lines not run"; printf '%s\n' "$missed"; } >>"$report"
  fi
  rm -f "$work"/*.gcov
done
echo "== coverage: $total of $lines lines of src/ not run by any test" >>"$report"
if [ -n "$failed_here" ]; then
  {
    echo "== tests that failed under the coverage build alone (the default and sanitizer suites pass them;"
    echo "   their lines count as not run):"
    printf '%s\n' "$failed_here"
  } >>"$report"
fi
# A report of nothing is no report: gcov found no counters to read.
if [ "$lines" -eq 0 ]; then
  cat "$report"
  echo ".ci/coverage.sh: gcov read no counters of src/" >&2
  exit 1
fi
cat "$report"
if [ -n "${BRINDLE_COVERAGE_OUT:-}" ]; then
  cp "$report" "$BRINDLE_COVERAGE_OUT"
fi

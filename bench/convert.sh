#!/usr/bin/env bash
# The conversion comparison: brindle-as --convert of a listing whose 31
# sample files are 7-second clips of 44.1 kHz stereo 16-bit audio, against
# sox converting the same files to 8-bit mono at 16574 Hz one after the
# other (sox IN -r 16574 -c 1 -b 8 OUT), in rounds that take turns in a
# fresh random order. Prints the wall-clock times (median and range) and
# writes them into bench/results.md, in the part between its convert
# markers (bench/run.sh keeps that part). Target: at most 1.0 x sox.
#
#   bash bench/convert.sh [rounds]
#
# rounds: timed rounds (default 9, or BENCH_ROUNDS), after one warm-up
# round. Builds what it needs (Release) in build-bench, or in BENCH_BUILD,
# with BENCH_JOBS (default: one a processor) compilers at a time; works in a
# fresh folder below TMPDIR (or /tmp), removed at the end. Needs cmake, sox
# and shuf.
set -Eeuo pipefail
trap 'echo "bench/convert.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${BENCH_BUILD:-$root/build-bench}
rounds=${1:-${BENCH_ROUNDS:-9}}
jobs=${BENCH_JOBS:-$(nproc)}
results=$here/results.md
source "$here/results_part.sh"
clips=31

for tool in cmake sox shuf; do
    command -v "$tool" >/dev/null || { echo "bench/convert.sh: $tool is needed" >&2; exit 1; }
done

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF >/dev/null
cmake --build "$build" --target brindle-as timed_run -j "$jobs" >/dev/null
brindle_as=$build/brindle-as
timed_run=$build/bench/timed_run

work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-convert.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/clips" "$work/sox" "$work/times"

# The clips: two tones a channel, a different pair for each, and some noise,
# as a sample editor saves a recording.
echo "== making $clips clips of 7 seconds, 44.1 kHz stereo 16-bit"
{
    echo "mod_name converted"
    echo "mod_tag M.K."
    echo "format mod"
    echo "instruments 31  channels 4"
    for ((i = 0; i < clips; i++)); do
        sox -r 44100 -n -c 2 -b 16 "$work/clips/clip$i.wav" \
            synth 7 sine $((110 + 37 * i)) sine $((165 + 23 * i)) synth 7 whitenoise amod 0.05 remix 1v0.6,2v0.4 2v0.6,1v0.4 vol 0.7
        echo "assume sample_number $i"
        echo " sample_name clip $i"
        echo " sample_format wav"
        echo " sample_filename clip$i.wav"
    done
    printf 'pattern = {\t0 }\nassume pattern 0\n'
} >"$work/clips/song.dis"

# Each converted clip fits an instrument, and both sides work: once, before
# timing.
(cd "$work/clips" && "$brindle_as" --convert song.dis -o song.mod) 2>"$work/check.err" ||
    { cat "$work/check.err" >&2; echo "bench/convert.sh: brindle-as --convert failed" >&2; exit 1; }
[[ $(grep -c ': note: ' "$work/check.err") == "$clips" ]] ||
    { cat "$work/check.err" >&2; echo "bench/convert.sh: not every clip was converted" >&2; exit 1; }
sox_all="for f in clip*.wav; do sox \"\$f\" -r 16574 -c 1 -b 8 \"$work/sox/\$f\" || exit 1; done"
(cd "$work/clips" && sh -c "$sox_all")

forms=(as sox)
run_form() {  # form; appends the wall-clock milliseconds to its times file
    local line
    case $1 in
    as) line=$("$timed_run" -C "$work/clips" -- "$brindle_as" --convert song.dis -o song.mod) ;;
    sox) line=$("$timed_run" -C "$work/clips" -- sh -c "$sox_all") ;;
    esac
    [[ $2 == timed ]] && echo "${line%% *}" >>"$work/times/$1"
    return 0
}

echo "== one warm-up round, then $rounds timed rounds"
for form in "${forms[@]}"; do run_form "$form" warm-up; done
for ((r = 0; r < rounds; r++)); do
    for form in $(printf '%s\n' "${forms[@]}" | shuf); do run_form "$form" timed; done
done

as_median=$(median_of <"$work/times/as")
sox_median=$(median_of <"$work/times/sox")
ratio=$(awk -v a="$as_median" -v b="$sox_median" 'BEGIN {printf "%.2f", a / b}')
verdict=$(awk -v r="$ratio" 'BEGIN {print (r <= 1.0 ? "met" : "**missed**")}')
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
cpu_model=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
fs=$(df -T "$work" | awk 'NR == 2 {print $2}')

section=$work/section.md
{
    echo "<!-- convert: begin (made by bash bench/convert.sh; bench/run.sh keeps it) -->"
    echo "## Time, converting sample files: brindle-as --convert against sox"
    echo
    echo "Made by \`bash bench/convert.sh\` on $(date -u +%Y-%m-%d): $cpu_model, $(nproc) processors, temporary folder on $fs;"
    echo "load average (1, 5, 15 minutes) before: $load_start; after: $load_end."
    echo "A listing of $clips instruments whose sample files are 7-second clips of 44.1 kHz stereo 16-bit audio (1.2 MB each),"
    echo "converted to 8-bit mono at 16574 Hz (116,018 bytes each); one warm-up round and $rounds timed rounds, the two"
    echo "forms in a fresh random order each round. Wall-clock milliseconds: the median, then the range."
    echo
    echo "| form | ms | ÷ sox |"
    echo "|---|---|---|"
    echo "| \`for f in clip*.wav; do sox \"\$f\" -r 16574 -c 1 -b 8 out/\"\$f\"; done\` | $sox_median ($(range_of "$work/times/sox")) | 1.00 |"
    echo "| \`brindle-as --convert song.dis -o song.mod\` | $as_median ($(range_of "$work/times/as")) | $ratio x, $verdict (≤ 1.0 x) |"
    echo "<!-- convert: end -->"
} >"$section"

write_results_part convert "$section" "$results" "$work"
echo
cat "$section"
echo
echo "(written to bench/results.md)"

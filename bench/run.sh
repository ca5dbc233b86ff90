#!/usr/bin/env bash
# The benchmark: times brindle on generated modules against the standard
# tools doing the same byte work on the same sample bytes, measures peak
# resident memory, prints a table and writes it to bench/results.md.
#
#   bash bench/run.sh [runs]
#
# runs: timed runs per case (default 7, or BENCH_RUNS). Builds what it needs
# (Release) in build-bench next to this folder, or in BENCH_BUILD. Needs
# cmake, g++, od, cp and sox. Works in a fresh folder below TMPDIR (or /tmp),
# removed at the end.
set -Eeuo pipefail
trap 'echo "bench: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${BENCH_BUILD:-$root/build-bench}
runs=${1:-${BENCH_RUNS:-7}}
results=$here/results.md

for tool in cmake od cp sox; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF >/dev/null
cmake --build "$build" --target brindle make_bench_modules timed_run -j "$(nproc)" >/dev/null
brindle=$build/brindle
timed_run=$build/bench/timed_run

work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
data=$work/data
mkdir -p "$data" "$work/times" "$work/check"

echo "== generating modules"
"$build/bench/make_bench_modules" "$data" | tee "$work/modules.txt"

# ---------------------------------------------------------------------------
# Checks, once, before timing: every brindle output carries exactly the bytes
# that the tools get, so both sides do the same byte work.
echo "== checking that brindle and the tools work on the same bytes"
check=$work/check
(
    cd "$check"
    "$brindle" -u -v "$data/max.mod" >listing.dis 2>/dev/null
    grep -E '^ -?[0-9]+,' listing.dis | tr -d ' \n' | tr ',' '\n' >listed.txt
    od -An -v -td1 -w1 "$data/max.raw" | tr -d ' ' >od.txt
    cmp -s listed.txt od.txt || { echo "bench: listing values differ from od's" >&2; exit 1; }

    "$brindle" -f s -np "$data/max.mod" >/dev/null
    for i in $(seq 0 30); do cat "inst$i.sam"; done >all.sam
    cmp -s all.sam "$data/max.raw" || { echo "bench: -f s files differ from the sample bytes" >&2; exit 1; }

    "$brindle" -f a -np "$data/max.mod" >/dev/null
    for i in $(seq 0 30); do cat "inst$i.txt"; done >all.txt
    cmp -s all.txt od.txt || { echo "bench: -f a files differ from od's numbers" >&2; exit 1; }

    "$brindle" -f w -np "$data/max.mod" >/dev/null
    sox -t s8 -r 16574 -c 1 "$data/max.raw" -t wav -e unsigned-integer -b 8 sox.wav
    for i in $(seq 0 30); do
        d=$(od -An -tu4 -j40 -N4 "inst$i.wav" | tr -d ' ')
        head -c "$((44 + d))" "inst$i.wav" | tail -c "$d"
    done >all.wav.data
    tail -c +45 sox.wav >sox.wav.data
    cmp -s all.wav.data sox.wav.data || { echo "bench: -f w sample data differs from sox's" >&2; exit 1; }
)
rm -rf "$check"
echo "   listing, -f s, -f a and -f w carry the same bytes as od, cp and sox"

# ---------------------------------------------------------------------------
# The cases. Each is: name, folder ("-" = none; a name = a folder of its own,
# emptied before every run; "+name" = a folder whose files stay, so that each
# run replaces the files of the one before), standard output ("-" =
# /dev/null, else a file in the folder), command.
# Sample-file runs use -np: the tools they are set against do only the sample
# bytes; the pattern section is timed in a case of its own.
cases=()
add_case() { cases+=("$1"); eval "case_$1=(\"\${@:2}\")"; }

add_case int_max   - - "$brindle" -u -v "$data/max.mod"
add_case od_max    - - od -An -v -td1 -w16 "$data/max.raw"
add_case wav_max   wav - "$brindle" -f w -np "$data/max.mod"
add_case sox_max   wav - sox -t s8 -r 16574 -c 1 "$data/max.raw" -t wav -e unsigned-integer -b 8 out.wav
add_case sam_max   sam - "$brindle" -f s -np "$data/max.mod"
add_case cp_max    sam - cp "$data/max.raw" copy.raw
add_case txt_max   txt - "$brindle" -f a -np "$data/max.mod"
add_case odtxt_max txt out.txt od -An -v -td1 -w1 "$data/max.raw"
add_case pat_max   - - "$brindle" -u -v -ns "$data/max.mod"
add_case full_max  full - "$brindle" -f s "$data/max.mod"
add_case wavre_max +wavre - "$brindle" -f w -np "$data/max.mod"
add_case soxre_max +soxre - sox -t s8 -r 16574 -c 1 "$data/max.raw" -t wav -e unsigned-integer -b 8 out.wav
add_case samre_max +samre - "$brindle" -f s -np "$data/max.mod"
add_case cpre_max  +cpre - cp "$data/max.raw" copy.raw
add_case int_mid   - - "$brindle" -u -v "$data/mid.mod"
add_case od_mid    - - od -An -v -td1 -w16 "$data/mid.raw"
add_case int_small - - "$brindle" -u -v "$data/small.mod"
add_case od_small  - - od -An -v -td1 -w16 "$data/small.raw"
add_case wav_small wav - "$brindle" -f w -np "$data/small.mod"
add_case sam_small sam - "$brindle" -f s -np "$data/small.mod"
add_case txt_small txt - "$brindle" -f a -np "$data/small.mod"

run_case() {  # name, then options for timed_run
    local name=$1 folder out
    local -n cmd="case_$name"
    folder=${cmd[0]}
    out=${cmd[1]}
    local args=()
    if [[ $folder == +* ]]; then
        folder=${folder#+}
        mkdir -p "$work/run/$folder"
        args+=(-C "$work/run/$folder")
        [[ $out != - ]] && out=$work/run/$folder/$out
    elif [[ $folder != - ]]; then
        mkdir -p "$work/run/$folder"
        args+=(-C "$work/run/$folder" -x)
        [[ $out != - ]] && out=$work/run/$folder/$out
    fi
    [[ $out != - ]] && args+=(-o "$out")
    "$timed_run" "${args[@]}" "${@:2}" -- "${cmd[@]:2}"
}
memory_cases=(int_small int_max wav_small wav_max sam_small sam_max txt_small txt_max)

# One warm-up round, then the timed rounds. The cases take turns round by
# round, so that a slow spell of the machine falls on all of them alike.
echo "== timing: 1 warm-up round, then $runs rounds of ${#cases[@]} cases"
for round in $(seq 0 "$runs"); do
    for name in "${cases[@]}"; do
        if [[ $round == 0 ]]; then
            run_case "$name" >/dev/null
        else
            run_case "$name" >>"$work/times/$name"
        fi
    done
    [[ $round == 0 ]] || printf '   round %d of %d\r' "$round" "$runs"
done
echo
# Memory in rounds of its own: stopping each run at its exit to read its
# figures costs a little time, which the timed rounds must not carry. The
# file-backed part of a peak moves by some tens of KiB from run to run, so
# there are three times as many rounds (at least 15), for a steadier median.
memory_runs=$((3 * runs < 15 ? 15 : 3 * runs))
echo "== memory: $memory_runs rounds of ${#memory_cases[@]} brindle cases, each run stopped at its exit"
for round in $(seq 1 "$memory_runs"); do
    for name in "${memory_cases[@]}"; do
        run_case "$name" -m >>"$work/times/$name.mem"
    done
done

# ---------------------------------------------------------------------------
# Summary: median, fastest and slowest wall time, median CPU time, largest
# peak resident memory.
median_of() { sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
med()    { awk '{print $1}' "$work/times/$1" | median_of; }
lo()     { awk '{print $1}' "$work/times/$1" | sort -g | head -1; }
hi()     { awk '{print $1}' "$work/times/$1" | sort -g | tail -1; }
cpu()    { awk '{print $2 + $3}' "$work/times/$1" | median_of; }
rss()    { awk '{print $4}' "$work/times/$1" | sort -g | tail -1; }
peak()   { awk '{print $1}' "$work/times/$1.mem" | median_of; }
anon()   { awk '{print $2}' "$work/times/$1.mem" | median_of; }
ratio()  { awk -v a="$(med "$1")" -v b="$(med "$2")" 'BEGIN {printf "%.3f", a / b}'; }
fmt()    { awk -v v="$1" 'BEGIN {printf "%.1f", v}'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN {print (r <= t ? "met" : "**missed**")}'; }

load_end=$(cut -d' ' -f1-3 /proc/loadavg)
cpu_model=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
cores=$(nproc)
ram=$(free -m | awk '/^Mem:/ {printf "%.1f GiB", $2 / 1024}')
os=$(. /etc/os-release && echo "$PRETTY_NAME")
kernel=$(uname -r)
fs=$(df -T "$work" | awk 'NR == 2 {print $2}')
compiler=$(c++ --version | head -1)
sox_version=$(sox --version 2>&1 | sed 's/^.*SoX //')
od_version=$(od --version | head -1)

sample_bytes_max=$(stat -c %s "$data/max.raw")

row() {  # case, tool case, what brindle does, what the tool does, target or ""
    local b=$1 t=$2 target=$5 r v
    r=$(ratio "$b" "$t")
    if [[ -n $target ]]; then v="$(verdict "$r" "$target") (≤ $target x)"; else v="—"; fi
    printf '| %s | %s | %s | %s | %s x | %s |\n' "$3" "$(fmt "$(med "$b")") ($(fmt "$(lo "$b")")–$(fmt "$(hi "$b")"))" \
        "$4" "$(fmt "$(med "$t")") ($(fmt "$(lo "$t")")–$(fmt "$(hi "$t")"))" "$r" "$v"
}

mem_row() {  # what, small case, maximal case
    local s m d sa ma
    s=$(peak "$2"); m=$(peak "$3"); d=$(awk -v a="$m" -v b="$s" 'BEGIN {print a - b}')
    sa=$(anon "$2"); ma=$(anon "$3")
    local under="met"; awk -v a="$m" -v b="$s" 'BEGIN {exit !(a < 4096 && b < 4096)}' || under="**missed**"
    local close="met"; awk -v d="$d" 'BEGIN {exit !(d <= 64)}' || close="**missed**"
    printf '| %s | %s | %s | %+d | %s | %s | %+d | %s / %s | %s | %s |\n' "$1" "$s" "$m" "$d" "$sa" "$ma" \
        "$(awk -v a="$ma" -v b="$sa" 'BEGIN {print a - b}')" "$(rss "$2")" "$(rss "$3")" "$under" "$close"
}

{
    echo "# Benchmark results"
    echo
    echo "Made by \`bash bench/run.sh\` on $(date -u +%Y-%m-%d)."
    echo
    echo "Machine: $cpu_model, $cores cores, $ram RAM, $os (Linux $kernel); temporary folder on $fs."
    echo "Build: Release, $compiler. Tools: $od_version, SoX $sox_version."
    echo "Load average (1, 5, 15 minutes) before the run: $load_start; after: $load_end."
    echo "Other work on the machine shows in the spread of the times; the medians and the ratios, with every case"
    echo "taking turns round by round, move much less."
    echo
    echo "Modules (made by \`make_bench_modules\` with the tests' module builder):"
    echo
    echo "| Module | Tag | Channels | Stored patterns | Instruments | Module bytes | Sample bytes emitted |"
    echo "|---|---|---|---|---|---|---|"
    awk -F'\t' '{split($3, c, " "); split($4, p, " "); split($6, m, " "); split($7, s, " ");
                 printf "| %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, c[1], p[1], $5, m[1], s[1]}' "$work/modules.txt"
    echo
    echo "Every case ran $runs times (after one warm-up round), the cases taking turns round by round."
    echo "Times are wall-clock milliseconds from start to exit: the median, then the fastest and slowest run in brackets."
    echo "Ratios are of medians."
    echo "Before timing, the run checks that brindle's listing values, raw files, text files and WAVE data"
    echo "are byte for byte what od, cp and sox get or make from the same sample bytes ($sample_bytes_max bytes for the maximal module)."
    echo
    echo "## Time, maximal module"
    echo
    echo "| brindle | ms | tool | ms | ratio | target |"
    echo "|---|---|---|---|---|---|"
    row int_max od_max '`brindle -u -v max.mod >/dev/null`' '`od -An -v -td1 -w16 max.raw >/dev/null`' 0.1
    row wav_max sox_max '`brindle -f w -np max.mod`' '`sox -t s8 -r 16574 -c 1 max.raw -t wav -e unsigned-integer -b 8 out.wav`' 0.5
    row sam_max cp_max '`brindle -f s -np max.mod`' '`cp max.raw copy.raw`' 3
    row txt_max od_max '`brindle -f a -np max.mod`' '`od -An -v -td1 -w16 max.raw >/dev/null`' ""
    row txt_max odtxt_max '`brindle -f a -np max.mod`' '`od -An -v -td1 -w1 max.raw >out.txt`' ""
    row full_max cp_max '`brindle -f s max.mod` (pattern section too)' '`cp max.raw copy.raw`' ""
    row pat_max od_max '`brindle -u -v -ns max.mod` (pattern section alone)' '`od -An -v -td1 -w16 max.raw >/dev/null`' ""
    row wavre_max soxre_max '`brindle -f w -np max.mod`, files already there' '`sox ...` as above, out.wav already there' ""
    row samre_max cpre_max '`brindle -f s -np max.mod`, files already there' '`cp max.raw copy.raw`, copy.raw already there' ""
    echo
    echo "The sample-file runs use \`-np\`, as the tools they are set against handle only the sample bytes;"
    echo "the pattern section (256 patterns of 8 channels, every note filled) has rows of its own."
    echo "Runs that write files work in a folder of their own, emptied before every run; in the \"already there\" rows"
    echo "each run replaces the files of the run before (31 files for brindle, one for the tool), which costs the file"
    echo "system more (on ext4, replacing a file's contents starts its write-back at the close)."
    echo
    echo "## Time, smaller modules (internal listing)"
    echo
    echo "| brindle | ms | tool | ms | ratio | target |"
    echo "|---|---|---|---|---|---|"
    row int_mid od_mid '`brindle -u -v mid.mod >/dev/null`' '`od -An -v -td1 -w16 mid.raw >/dev/null`' ""
    row int_small od_small '`brindle -u -v small.mod >/dev/null`' '`od -An -v -td1 -w16 small.raw >/dev/null`' ""
    echo
    echo "## Peak resident memory, small against maximal module"
    echo
    echo "Peak is the process's high-water resident size (VmHWM), read when the run is stopped at its exit, median of $memory_runs runs;"
    echo "anonymous is its own memory then (heap, stack, data; the rest is mapped code and data of the program and its"
    echo "shared libraries). The wait4 column is the largest ru_maxrss of the timed runs, small / maximal, as a cross-check;"
    echo "it also counts the pages of the timing wrapper before the exec, and moves by tens of KiB from run to run."
    echo
    echo "| brindle run | small peak KiB | maximal peak KiB | difference | small anonymous | maximal anonymous | difference | wait4 peak KiB | under 4 MiB | within 64 KiB |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    mem_row '`-u -v` (listing)' int_small int_max
    mem_row '`-f w -np`' wav_small wav_max
    mem_row '`-f s -np`' sam_small sam_max
    mem_row '`-f a -np`' txt_small txt_max
    echo
    echo "Median CPU time (user + system), ms: listing $(fmt "$(cpu int_max)"), od $(fmt "$(cpu od_max)");" \
         "-f w $(fmt "$(cpu wav_max)"), sox $(fmt "$(cpu sox_max)"); -f s $(fmt "$(cpu sam_max)"), cp $(fmt "$(cpu cp_max)");" \
         "-f a $(fmt "$(cpu txt_max)"); pattern section alone $(fmt "$(cpu pat_max)")."
} >"$results"

echo
cat "$results"
echo
echo "(written to bench/results.md)"

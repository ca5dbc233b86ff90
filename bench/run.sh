#!/usr/bin/env bash
# The benchmark: times brindle on generated modules against the standard
# tools doing the same byte work on the same sample bytes, measures peak
# resident memory, prints a table and writes it to bench/results.md.
#
#   bash bench/run.sh [runs]
#
# runs: timed runs per case (default 7, or BENCH_RUNS). Builds what it needs
# (Release) in build-bench next to this folder, or in BENCH_BUILD, and the
# static program in the same folder name with -static appended. The batch
# case runs over BENCH_BATCH generated small modules (default 2000).
# BENCH_VARIANTS="label=program;label=program" times other builds of the
# program (an older one, other buffer sizes) side by side in the main modes.
# Needs
# cmake, g++, od, cp and sox. Works in a fresh folder below TMPDIR (or /tmp),
# removed at the end. The parts of bench/results.md that bench/archive.sh
# (brindle-batch against the README's recipe) and bench/convert.sh
# (brindle-as --convert against sox) write are kept as they are.
set -Eeuo pipefail
trap 'echo "bench: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${BENCH_BUILD:-$root/build-bench}
static_build=$build-static
runs=${1:-${BENCH_RUNS:-7}}
batch_count=${BENCH_BATCH:-2000}
variant_labels=()
variant_programs=()
if [[ -n ${BENCH_VARIANTS:-} ]]; then
    IFS=';' read -ra variant_list <<<"$BENCH_VARIANTS"
    for v in "${variant_list[@]}"; do
        [[ $v == *=* && -x ${v#*=} ]] || { echo "bench: BENCH_VARIANTS entry '$v' is not label=program" >&2; exit 1; }
        variant_labels+=("${v%%=*}")
        variant_programs+=("${v#*=}")
    done
fi
results=$here/results.md

for tool in cmake od cp sox shuf sha256sum; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF >/dev/null
cmake --build "$build" --target brindle brindle-as brindle-info make_bench_modules timed_run limit_io -j "$(nproc)" >/dev/null
echo "== building the static program (Release) in $static_build"
cmake -S "$root" -B "$static_build" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF -DBRINDLE_STATIC=ON >/dev/null
cmake --build "$static_build" --target brindle -j "$(nproc)" >/dev/null
brindle=$build/brindle
brindle_as=$build/brindle-as
brindle_info=$build/brindle-info
static=$static_build/brindle
timed_run=$build/bench/timed_run
limit_io=$build/bench/limit_io
# The size of each stream buffer, as the program has it.
buffer_kib=$(sed -n 's/.*stream_buffer_bytes = \([0-9]*\) \* 1024;.*/\1/p' "$root/src/misc/stream_buffer.h")
[[ -n $buffer_kib ]] || { echo "bench: cannot find the stream buffer size" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
data=$work/data
mkdir -p "$data" "$work/times" "$work/check"

echo "== generating modules"
"$build/bench/make_bench_modules" "$data" | tee "$work/modules.txt"
mkdir -p "$data/batch"
"$build/bench/make_bench_modules" "$data/batch" batch "$batch_count" | tee "$work/batch.txt"

# ---------------------------------------------------------------------------
# Checks, once, before timing: every brindle output carries exactly the bytes
# that the tools get, so both sides do the same byte work.
echo "== checking that brindle and the tools work on the same bytes"
check=$work/check
# The sample files of a run, in index order, as its listing names them.
listed_files() { sed -n 's/^ sample_filename //p' "$1"; }
# Where the data chunk of a WAVE file begins, and its size: the chunks after
# the 12-byte RIFF header are walked until "data".
wav_data() {  # file; prints offset and size
    local at=12 id size
    while :; do
        id=$(od -An -c -j "$at" -N4 "$1" | tr -d ' ')
        size=$(od -An -tu4 -j "$((at + 4))" -N4 "$1" | tr -d ' ')
        [[ -n $size ]] || { echo "bench: no data chunk in $1" >&2; return 1; }
        if [[ $id == data ]]; then echo "$((at + 8)) $size"; return; fi
        at=$((at + 8 + size + size % 2))
    done
}
# The limit program's arguments for a run: the listing's size, then each
# sample file with its size.
svx_body() {  # file; prints offset and size of the BODY, after the VHDR and NAME chunks
    local name size
    name=$(od -An -tu1 -j 44 -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
    size=$(od -An -tu1 -j "$((52 + name))" -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
    [[ $(od -An -c -j "$((48 + name))" -N4 "$1" | tr -d ' ') == BODY ]] || { echo "bench: no BODY in $1" >&2; return 1; }
    echo "$((56 + name)) $size"
}
limit_args() {  # listing, then the files
    local listing=$1 f
    shift
    printf '%s\n' -o "$(stat -c %s "$listing")"
    for f in "$@"; do printf '%s\n' "$f=$(stat -c %s "$f")"; done
}
(
    cd "$check"
    "$brindle" -u -v "$data/max.mod" >listing.dis 2>/dev/null
    grep -E '^ -?[0-9]+,' listing.dis | tr -d ' \n' | tr ',' '\n' >listed.txt
    od -An -v -td1 -w1 "$data/max.raw" | tr -d ' ' >od.txt
    cmp -s listed.txt od.txt || { echo "bench: listing values differ from od's" >&2; exit 1; }
    "$static" -u -v "$data/max.mod" >static.dis 2>/dev/null
    cmp -s listing.dis static.dis || { echo "bench: the static program's listing differs" >&2; exit 1; }
    limit_args listing.dis >"$work/limit.int"

    for format in s a w l 8; do
        mkdir "$format"
        (cd "$format" && "$brindle" -f "$format" -np "$data/max.mod" >listing.dis)
        mapfile -t files < <(listed_files "$format/listing.dis")
        [[ ${#files[@]} -gt 0 ]] || { echo "bench: -f $format names no sample files" >&2; exit 1; }
        (cd "$format" && limit_args listing.dis "${files[@]}") >"$work/limit.$format"
        case $format in
        s)
            (cd s && cat "${files[@]}") >all.sam
            cmp -s all.sam "$data/max.raw" || { echo "bench: -f s files differ from the sample bytes" >&2; exit 1; } ;;
        a)
            (cd a && cat "${files[@]}") >all.txt
            cmp -s all.txt od.txt || { echo "bench: -f a files differ from od's numbers" >&2; exit 1; } ;;
        w)
            for f in "${files[@]}"; do
                read -r at size < <(wav_data "w/$f")
                head -c "$((at + size))" "w/$f" | tail -c "$size"
            done >all.wav.data
            sox -t s8 -r 16574 -c 1 "$data/max.raw" -t wav -e unsigned-integer -b 8 sox.wav
            read -r at size < <(wav_data sox.wav)
            head -c "$((at + size))" sox.wav | tail -c "$size" >sox.wav.data
            cmp -s all.wav.data sox.wav.data || { echo "bench: -f w sample data differs from sox's" >&2; exit 1; } ;;
        l)
            # The whole samples, first words included: the instruments'
            # data fills the end of the module, so the files' data is the
            # module's last bytes as sox turns them into unsigned 8-bit PCM.
            for f in "${files[@]}"; do
                read -r at size < <(wav_data "l/$f")
                head -c "$((at + size))" "l/$f" | tail -c "$size"
            done >all.wavloop.data
            tail -c "$(stat -c %s all.wavloop.data)" "$data/max.mod" >whole.raw
            sox -t s8 -r 16574 -c 1 whole.raw -t u8 whole.u8
            cmp -s all.wavloop.data whole.u8 || { echo "bench: -f l sample data differs from the module's" >&2; exit 1; } ;;
        8)
            # The whole samples, signed as the module stores them.
            for f in "${files[@]}"; do
                read -r at size < <(svx_body "8/$f")
                head -c "$((at + size))" "8/$f" | tail -c "$size"
            done >all.svx.data
            cmp -s all.svx.data whole.raw || { echo "bench: -f 8 sample data differs from the module's" >&2; exit 1; } ;;
        esac
    done
    echo "$(listed_files s/listing.dis | wc -l)" >"$work/sample_files"
)
rm -rf "$check"
echo "   listing, -f s, -f a and -f w carry the same bytes as od, cp and sox, -f l the module's whole samples"
echo "   as sox turns them into WAVE data, -f 8 the same as they are; the static program lists the same"

# The listings that the assembler reads: the maximal module's whole
# internal-format listing, and those of the small and the widest module. Each
# assembles into a module that lists the same again.
"$brindle" -u -v "$data/max.mod" >"$data/max.dis" 2>/dev/null
"$brindle" -u -v "$data/small.mod" >"$data/small.dis" 2>/dev/null
"$brindle" -u -v -c 127 -i 31 "$data/wide.mod" >"$data/wide.dis" 2>/dev/null
for listing in max:"" small:"" wide:"-c 127 -i 31"; do
    name=${listing%%:*}
    read -ra layout <<<"${listing#*:}"
    "$brindle_as" -o "$work/again.mod" "$data/$name.dis"
    "$brindle" -u -v "${layout[@]}" "$work/again.mod" 2>/dev/null | grep -v '^mod_filename ' >"$work/again.dis"
    grep -v '^mod_filename ' "$data/$name.dis" | cmp -s - "$work/again.dis" ||
        { echo "bench: the module assembled from $name.dis lists differently" >&2; exit 1; }
done
rm -f "$work/again.mod" "$work/again.dis"
echo "   the assembler gives back the modules of the maximal, small and widest listings"
# The exact listing of the maximal module gives its very bytes back.
"$brindle" -x -v "$data/max.mod" >"$work/exact.dis" 2>/dev/null
"$brindle_as" -o "$work/again.mod" "$work/exact.dis"
cmp -s "$work/again.mod" "$data/max.mod" || { echo "bench: the exact listing does not give the maximal module back" >&2; exit 1; }
grep -v '^ *stored_' "$work/exact.dis" | cmp -s - "$data/max.dis" ||
    { echo "bench: the exact listing is not the -u listing with lines added" >&2; exit 1; }
exact_lines=$(grep -c '^ *stored_' "$work/exact.dis")
rm -f "$work/again.mod" "$work/exact.dis"
echo "   the exact listing of the maximal module ($exact_lines added lines) gives its bytes back"
# brindle-info's fingerprint of the maximal module is sha256sum's.
info_sha=$("$brindle_info" --json "$data/max.mod" | grep -o '^{"path":"[^"]*","size":[0-9]*,"sha256":"[0-9a-f]*"' | sed 's/.*"sha256":"//; s/"$//')
[[ $info_sha == "$(sha256sum "$data/max.mod" | cut -d' ' -f1)" ]] ||
    { echo "bench: brindle-info's sha256 of the maximal module is not sha256sum's" >&2; exit 1; }
echo "   brindle-info's fingerprint of the maximal module is sha256sum's"
mapfile -t limit_int <"$work/limit.int"
mapfile -t limit_sam <"$work/limit.s"
mapfile -t limit_txt <"$work/limit.a"
mapfile -t limit_wav <"$work/limit.w"
mapfile -t limit_wavloop <"$work/limit.l"
mapfile -t limit_svx <"$work/limit.8"
sample_files=$(cat "$work/sample_files")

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
add_case lim_int_max - - "$limit_io" "$data/max.mod" "${limit_int[@]}"
add_case intf_max  intf listing.dis "$brindle" -u -v "$data/max.mod"
add_case lim_intf_max limintf listing.dis "$limit_io" "$data/max.mod" "${limit_int[@]}"
add_case wav_max   wav - "$brindle" -f w -np "$data/max.mod"
add_case sox_max   wav - sox -t s8 -r 16574 -c 1 "$data/max.raw" -t wav -e unsigned-integer -b 8 out.wav
add_case lim_wav_max limwav - "$limit_io" "$data/max.mod" "${limit_wav[@]}"
add_case wavloop_max wavloop - "$brindle" -f l -np "$data/max.mod"
add_case lim_wavloop_max limwavloop - "$limit_io" "$data/max.mod" "${limit_wavloop[@]}"
add_case svx_max svx - "$brindle" -f 8 -np "$data/max.mod"
add_case lim_svx_max limsvx - "$limit_io" "$data/max.mod" "${limit_svx[@]}"
add_case sam_max   sam - "$brindle" -f s -np "$data/max.mod"
add_case cp_max    sam - cp "$data/max.raw" copy.raw
add_case lim_sam_max limsam - "$limit_io" "$data/max.mod" "${limit_sam[@]}"
add_case txt_max   txt - "$brindle" -f a -np "$data/max.mod"
add_case odtxt_max txt out.txt od -An -v -td1 -w1 "$data/max.raw"
add_case lim_txt_max limtxt - "$limit_io" "$data/max.mod" "${limit_txt[@]}"
add_case pat_max   - - "$brindle" -u -v -ns "$data/max.mod"
add_case full_max  full - "$brindle" -f s "$data/max.mod"
add_case wavre_max +wavre - "$brindle" -f w -np "$data/max.mod"
add_case soxre_max +soxre - sox -t s8 -r 16574 -c 1 "$data/max.raw" -t wav -e unsigned-integer -b 8 out.wav
add_case lim_wavre_max +limwavre - "$limit_io" "$data/max.mod" "${limit_wav[@]}"
add_case samre_max +samre - "$brindle" -f s -np "$data/max.mod"
add_case cpre_max  +cpre - cp "$data/max.raw" copy.raw
add_case lim_samre_max +limsamre - "$limit_io" "$data/max.mod" "${limit_sam[@]}"
add_case txtre_max +txtre - "$brindle" -f a -np "$data/max.mod"
add_case odtxtre_max +odtxtre out.txt od -An -v -td1 -w1 "$data/max.raw"
add_case lim_txtre_max +limtxtre - "$limit_io" "$data/max.mod" "${limit_txt[@]}"
# The assembler, from a regular file into a regular file, against brindle
# writing the same listing into a regular file (intf_max).
add_case as_max    asm - "$brindle_as" "$data/max.dis" -o out.mod
# The exact listing into a regular file, and the round trip: the exact
# listing into a file, then the module assembled from it into a file.
add_case exf_max   exf listing.dis "$brindle" -x -v "$data/max.mod"
add_case trip_max  trip - sh -c '"$1" -x -v "$3" >exact.dis && "$2" exact.dis -o out.mod' trip "$brindle" "$brindle_as" "$data/max.mod"
add_case st_int_max  - - "$static" -u -v "$data/max.mod"
add_case st_intf_max stintf listing.dis "$static" -u -v "$data/max.mod"
add_case st_wav_max  stwav - "$static" -f w -np "$data/max.mod"
add_case st_sam_max  stsam - "$static" -f s -np "$data/max.mod"
add_case st_txt_max  sttxt - "$static" -f a -np "$data/max.mod"
for k in "${!variant_programs[@]}"; do
    v=${variant_programs[$k]}
    add_case "v${k}_int_max"   - - "$v" -u -v "$data/max.mod"
    add_case "v${k}_intf_max"  "v${k}intf" listing.dis "$v" -u -v "$data/max.mod"
    add_case "v${k}_sam_max"   "v${k}sam" - "$v" -f s -np "$data/max.mod"
    add_case "v${k}_wav_max"   "v${k}wav" - "$v" -f w -np "$data/max.mod"
    add_case "v${k}_txt_max"   "v${k}txt" - "$v" -f a -np "$data/max.mod"
    add_case "v${k}_int_small" - - "$v" -u -v "$data/small.mod"
done
# brindle-info, its facts into a regular file, against brindle writing the
# listing into one (intf_max).
add_case infof_max infof facts.json "$brindle_info" --json "$data/max.mod"
add_case int_mid   - - "$brindle" -u -v "$data/mid.mod"
add_case od_mid    - - od -An -v -td1 -w16 "$data/mid.raw"
add_case int_small - - "$brindle" -u -v "$data/small.mod"
add_case od_small  - - od -An -v -td1 -w16 "$data/small.raw"
add_case wav_small wav - "$brindle" -f w -np "$data/small.mod"
add_case wavloop_small wavloop - "$brindle" -f l -np "$data/small.mod"
add_case sam_small sam - "$brindle" -f s -np "$data/small.mod"
add_case txt_small txt - "$brindle" -f a -np "$data/small.mod"
add_case st_int_small - - "$static" -u -v "$data/small.mod"
# The batch: one run per small module, the listing of each to /dev/null, in
# one shell loop; the same loop with cat reads each module once.
batch_loop='for f in "$1"/*.mod; do "$2" "$f"; done'
add_case batch_dyn    - - bash -c "$batch_loop" batch "$data/batch" "$brindle"
add_case batch_static - - bash -c "$batch_loop" batch "$data/batch" "$static"
add_case batch_cat    - - bash -c "$batch_loop" batch "$data/batch" cat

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
add_case int_mid_mem - - "$brindle" -u -v "$data/mid.mod"
add_case wav_mid   wav - "$brindle" -f w -np "$data/mid.mod"
add_case wavloop_mid wavloop - "$brindle" -f l -np "$data/mid.mod"
add_case sam_mid   sam - "$brindle" -f s -np "$data/mid.mod"
add_case txt_mid   txt - "$brindle" -f a -np "$data/mid.mod"
add_case st_int_mid - - "$static" -u -v "$data/mid.mod"
add_case as_small_mem asm - "$brindle_as" "$data/small.dis" -o out.mod
add_case as_wide_mem  asm - "$brindle_as" "$data/wide.dis" -o out.mod
add_case info_small_mem - - "$brindle_info" --json "$data/small.mod"
add_case info_wide_mem - - "$brindle_info" --json -c 127 -i 31 "$data/wide.mod"
memory_cases=(int_small int_mid_mem int_max wav_small wav_mid wav_max wavloop_small wavloop_mid wavloop_max
              sam_small sam_mid sam_max txt_small txt_mid txt_max st_int_small st_int_mid st_int_max
              as_small_mem as_max as_wide_mem info_small_mem infof_max info_wide_mem)
# Cases only for the memory rounds.
memory_only=" int_mid_mem wav_mid wavloop_small wavloop_mid sam_mid txt_mid st_int_mid as_small_mem as_wide_mem info_small_mem info_wide_mem "

# One warm-up round, then the timed rounds. The cases take turns round by
# round, so that a slow spell of the machine falls on all of them alike, in
# a fresh random order every round, so that no case always follows the same
# one (a case that writes many files leaves the next one the write-back).
echo "== timing: 1 warm-up round, then $runs rounds of $((${#cases[@]} - $(wc -w <<<"$memory_only"))) cases"
for round in $(seq 0 "$runs"); do
    for name in $(printf '%s\n' "${cases[@]}" | shuf); do
        [[ $memory_only == *" $name "* ]] && continue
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

ms_of() { echo "$(fmt "$(med "$1")") ($(fmt "$(lo "$1")")–$(fmt "$(hi "$1")"))"; }
# One ratio with its verdict, or "—" without a target.
judged() {  # ratio, target or ""
    if [[ -n $2 ]]; then echo "$1 x, $(verdict "$1" "$2") (≤ $2 x)"; else echo "$1 x"; fi
}

row() {  # brindle case, tool case or "", limit case or "", what brindle does, what the tool does, tool target, limit target
    local b=$1 t=$2 l=$3 tool_ms="—" tool_ratio="—" limit_ms="—" limit_ratio="—"
    if [[ -n $t ]]; then tool_ms=$(ms_of "$t"); tool_ratio=$(judged "$(ratio "$b" "$t")" "$6"); fi
    if [[ -n $l ]]; then limit_ms=$(ms_of "$l"); limit_ratio=$(judged "$(ratio "$b" "$l")" "$7"); fi
    printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$4" "$(ms_of "$b")" "$5" "$tool_ms" "$tool_ratio" "$limit_ms" "$limit_ratio"
}

static_row() {  # what, default case, static case, limit case or ""
    local l="—" lr="—"
    if [[ -n $4 ]]; then l=$(ms_of "$4"); lr="$(ratio "$3" "$4") x"; fi
    printf '| %s | %s | %s | %s x | %s | %s |\n' "$1" "$(ms_of "$2")" "$(ms_of "$3")" "$(ratio "$3" "$2")" "$l" "$lr"
}

batch_row() {  # what, case, target or ""
    local per
    per=$(awk -v m="$(med "$2")" -v n="$batch_count" 'BEGIN {printf "%.3f", m / n}')
    printf '| %s | %s | %s | %s |\n' "$1" "$(ms_of "$2")" "$per" "$(judged "$(ratio "$2" batch_cat)" "$3")"
}

# Flat: the maximal module takes no more than the mid-size one, which already
# fills every stream buffer, within 64 KiB; the small module fills only part
# of the buffers, so against it the two buffers that carry data count too.
mem_row() {  # what, small case, mid case, maximal case
    local s i m sa ia ma
    s=$(peak "$2"); i=$(peak "$3"); m=$(peak "$4")
    sa=$(anon "$2"); ia=$(anon "$3"); ma=$(anon "$4")
    local under="met"; awk -v a="$m" -v b="$s" -v c="$i" 'BEGIN {exit !(a < 4096 && b < 4096 && c < 4096)}' || under="**missed**"
    local flat="met"
    awk -v m="$m" -v i="$i" -v s="$s" -v b="$buffer_kib" 'BEGIN {exit !(m - i <= 64 && m - s <= 2 * b + 64)}' || flat="**missed**"
    printf '| %s | %s | %s | %s | %+d | %+d | %s / %s / %s | %s | %s |\n' "$1" "$s" "$i" "$m" "$((m - i))" "$((m - s))" \
        "$sa" "$ia" "$ma" "$under" "$flat"
}

variant_row() {  # what, case suffix, this build's case
    local line="| $1 | $(ms_of "$3") |" k
    for k in "${!variant_programs[@]}"; do
        line+=" $(ms_of "v${k}_$2") | $(ratio "$3" "v${k}_$2") x |"
    done
    echo "$line"
}

# The parts that bench/archive.sh and bench/convert.sh write stay as they are.
archive_part=$work/archive-part.md
: >"$archive_part"
if [[ -f $results ]]; then
    sed -n '/^<!-- archive: begin/,/^<!-- archive: end/p' "$results" >"$archive_part"
    if grep -q '^<!-- convert: begin' "$results"; then
        [[ -s $archive_part ]] && echo >>"$archive_part"
        sed -n '/^<!-- convert: begin/,/^<!-- convert: end/p' "$results" >>"$archive_part"
    fi
fi

{
    echo "# Benchmark results"
    echo
    echo "Made by \`bash bench/run.sh\` on $(date -u +%Y-%m-%d)."
    echo
    echo "Machine: $cpu_model, $cores cores, $ram RAM, $os (Linux $kernel); temporary folder on $fs."
    echo "Build: Release, $compiler; the static program with BRINDLE_STATIC=ON. Stream buffers of $buffer_kib KiB."
    echo "Tools: $od_version, SoX $sox_version."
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
    awk -F'\t' '{printf "\nBatch: %s generated small modules, %s (%s), mostly 4 channels, 1 to 32 stored patterns, 1 to 31 instruments.\n", $2 + 0, $3, $4}' "$work/batch.txt"
    echo
    echo "Every case ran $runs times (after one warm-up round), the cases taking turns round by round, in a fresh random order each round."
    echo "Times are wall-clock milliseconds from start to exit: the median, then the fastest and slowest run in brackets."
    echo "Ratios are of medians."
    echo "Before timing, the run checks that brindle's listing values, raw files, text files and WAVE data"
    echo "are byte for byte what od, cp and sox get or make from the same sample bytes ($sample_bytes_max bytes for the maximal module)."
    echo
    echo "The limit (\`bench/limit_io\`) does only the I/O that the mode cannot avoid, with the sizes of brindle's own outputs:"
    echo "it reads the module in 64 KiB reads, writes the listing's byte count to standard output from a ready buffer, and"
    echo "for the file modes creates the $sample_files instrument files and writes each one's bytes in one write."
    echo
    echo "## Time, maximal module"
    echo
    echo "| brindle | ms | tool | ms | ÷ tool | limit ms | ÷ limit |"
    echo "|---|---|---|---|---|---|---|"
    row int_max od_max lim_int_max '`brindle -u -v max.mod >/dev/null`' '`od -An -v -td1 -w16 max.raw >/dev/null`' 0.05 ""
    row intf_max "" lim_intf_max '`brindle -u -v max.mod >listing.dis` (a regular file)' '—' "" 3.5
    row sam_max cp_max lim_sam_max '`brindle -f s -np max.mod`' '`cp max.raw copy.raw`' 2 1.7
    row wav_max sox_max lim_wav_max '`brindle -f w -np max.mod`' '`sox -t s8 -r 16574 -c 1 max.raw -t wav -e unsigned-integer -b 8 out.wav`' 0.3 ""
    row wavloop_max wav_max lim_wavloop_max '`brindle -f l -np max.mod` (whole samples, smpl chunk)' '`brindle -f w -np max.mod`' 1.1 ""
    row svx_max wav_max lim_svx_max '`brindle -f 8 -np max.mod` (8SVX, whole samples)' '`brindle -f w -np max.mod`' 1.1 ""
    row txt_max odtxt_max lim_txt_max '`brindle -f a -np max.mod`' '`od -An -v -td1 -w1 max.raw >out.txt`' "" 2.5
    row txt_max od_max "" '`brindle -f a -np max.mod`' '`od -An -v -td1 -w16 max.raw >/dev/null`' "" ""
    row samre_max cpre_max lim_samre_max '`brindle -f s -np max.mod`, files already there' '`cp max.raw copy.raw`, copy.raw already there' "" ""
    row wavre_max soxre_max lim_wavre_max '`brindle -f w -np max.mod`, files already there' '`sox ...` as above, out.wav already there' "" ""
    row txtre_max odtxtre_max lim_txtre_max '`brindle -f a -np max.mod`, files already there' '`od -An -v -td1 -w1 ...`, out.txt already there' "" ""
    row full_max cp_max "" '`brindle -f s max.mod` (pattern section too)' '`cp max.raw copy.raw`' "" ""
    row pat_max od_max "" '`brindle -u -v -ns max.mod` (pattern section alone)' '`od -An -v -td1 -w16 max.raw >/dev/null`' "" ""
    echo
    echo "The sample-file runs use \`-np\`, as the tools they are set against handle only the sample bytes;"
    echo "the pattern section (256 patterns of 8 channels, every note filled) has rows of its own."
    echo "\`-f l\` and \`-f 8\` are set against \`-f w\` in the same rounds: the same files with two more bytes and a smpl"
    echo "chunk each, or as 8SVX files of the whole samples."
    echo "Runs that write files work in a folder of their own, emptied before every run; in the \"already there\" rows"
    echo "each run replaces the files of the run before ($sample_files files for brindle and the limit, one for the tool), which"
    echo "costs the file system more (on ext4, replacing a file's contents starts its write-back at the close)."
    echo
    echo "## Time, the assembler"
    echo
    echo "\`brindle-as\` reads the maximal module's whole listing (\`brindle -u -v max.mod\`, $(stat -c %s "$data/max.dis") bytes) from a regular"
    echo "file and writes the module into a regular file; set against \`brindle\` writing that listing into a regular file."
    echo
    echo "| brindle-as | ms | brindle | ms | ÷ brindle | limit ms | ÷ limit |"
    echo "|---|---|---|---|---|---|---|"
    row as_max intf_max "" '`brindle-as max.dis -o out.mod`' '`brindle -u -v max.mod >listing.dis`' 2 ""
    echo
    echo "## Time, the exact listing"
    echo
    echo "\`brindle -x\` writes the -u listing with $exact_lines lines added (the maximal module's notes, every effect with"
    echo "random parameters, leave the parameter out of many texts); the round trip writes it into a regular file and"
    echo "then assembles the module from it into a regular file, one after the other in one \`sh -c\`. Both set against"
    echo "\`brindle\` writing the -u listing into a regular file."
    echo
    echo "| run | ms | brindle | ms | ÷ brindle | limit ms | ÷ limit |"
    echo "|---|---|---|---|---|---|---|"
    row exf_max intf_max "" '`brindle -x -v max.mod >listing.dis`' '`brindle -u -v max.mod >listing.dis`' 1.1 ""
    row trip_max intf_max "" '`brindle -x -v max.mod >exact.dis && brindle-as exact.dis -o out.mod`' '`brindle -u -v max.mod >listing.dis`' 3.5 ""
    echo
    echo "## brindle-info"
    echo
    echo "\`brindle-info --json\` reads the maximal module in a child process (every byte once for the fingerprints, the"
    echo "played patterns again for the walk of the play time) and writes its facts into a regular file; set against"
    echo "\`brindle\` writing the listing into a regular file. Its peak is that of the larger of its two processes (the"
    echo "timed runner follows the fork), measured as in the memory tables below."
    echo
    echo "| run | ms | brindle | ms | ÷ brindle | limit ms | ÷ limit |"
    echo "|---|---|---|---|---|---|---|"
    row infof_max intf_max "" '`brindle-info --json max.mod >facts.json`' '`brindle -u -v max.mod >listing.dis`' 1.0 ""
    echo
    echo "| brindle-info run | peak KiB, larger process | anonymous KiB | under 4 MiB |"
    echo "|---|---|---|---|"
    for c in info_small_mem:"small module" infof_max:"maximal module" info_wide_mem:"widest module (\`-c 127 -i 31\`)"; do
        p=$(peak "${c%%:*}")
        echo "| ${c#*:} | $p | $(anon "${c%%:*}") | $(awk -v p="$p" 'BEGIN {print (p < 4096 ? "met" : "**missed**")}') |"
    done
    echo
    echo "## Time, the static program"
    echo
    echo "| maximal module | default build ms | static build ms | static ÷ default | limit ms | static ÷ limit |"
    echo "|---|---|---|---|---|---|"
    static_row '`-u -v max.mod >/dev/null`' int_max st_int_max lim_int_max
    static_row '`-u -v max.mod >listing.dis`' intf_max st_intf_max lim_intf_max
    static_row '`-f s -np max.mod`' sam_max st_sam_max lim_sam_max
    static_row '`-f w -np max.mod`' wav_max st_wav_max lim_wav_max
    static_row '`-f a -np max.mod`' txt_max st_txt_max lim_txt_max
    static_row '`-u -v small.mod >/dev/null`' int_small st_int_small ""
    echo
    if [[ ${#variant_programs[@]} -gt 0 ]]; then
        echo "## Time, other builds side by side"
        echo
        echo "The same cases with other builds of the program, in the same rounds (BENCH_VARIANTS); the ratio is this"
        echo "build's median over the other's."
        echo
        header="| maximal module | this build ms |"
        rule="|---|---|"
        for label in "${variant_labels[@]}"; do header+=" $label ms | this ÷ $label |"; rule+="---|---|"; done
        echo "$header"
        echo "$rule"
        variant_row '`-u -v max.mod >/dev/null`' int_max int_max
        variant_row '`-u -v max.mod >listing.dis`' intf_max intf_max
        variant_row '`-f s -np max.mod`' sam_max sam_max
        variant_row '`-f w -np max.mod`' wav_max wav_max
        variant_row '`-f a -np max.mod`' txt_max txt_max
        variant_row '`-u -v small.mod >/dev/null`' int_small int_small
        echo
    fi
    echo "## Time, a batch of $batch_count small modules"
    echo
    echo "One shell loop runs the program once per module (\`for f in batch/*.mod; do brindle \"\$f\"; done >/dev/null\`);"
    echo "the same loop with \`cat\` reads each module once. The loop's own cost (one fork and exec a module) is in every row."
    echo
    echo "| loop | ms (whole batch) | ms per module | ÷ cat loop |"
    echo "|---|---|---|---|"
    batch_row '`brindle`, default build' batch_dyn ""
    batch_row '`brindle`, static build' batch_static 1.0
    batch_row '`cat`' batch_cat ""
    echo
    echo "## Time, smaller modules (internal listing)"
    echo
    echo "| brindle | ms | tool | ms | ÷ tool | limit ms | ÷ limit |"
    echo "|---|---|---|---|---|---|---|"
    row int_mid od_mid "" '`brindle -u -v mid.mod >/dev/null`' '`od -An -v -td1 -w16 mid.raw >/dev/null`' "" ""
    row int_small od_small "" '`brindle -u -v small.mod >/dev/null`' '`od -An -v -td1 -w16 small.raw >/dev/null`' "" ""
    echo
    echo "## Peak resident memory, small, mid-size and maximal module"
    echo
    echo "Peak is the process's high-water resident size (VmHWM), read when the run is stopped at its exit, median of $memory_runs runs;"
    echo "anonymous is its own memory then (heap, stack, data; the rest is mapped code and data of the program and its"
    echo "shared libraries). Each stream (input, listing, sample file) has a fixed buffer of $buffer_kib KiB, whose pages count"
    echo "once they are used: the mid-size module already fills them, the small one only part of them. So memory is flat"
    echo "when the maximal module takes at most 64 KiB more than the mid-size one, and at most the two buffers that carry"
    echo "data (2 x $buffer_kib KiB) and 64 KiB more than the small one."
    echo
    echo "| brindle run | small peak KiB | mid peak KiB | maximal peak KiB | max − mid | max − small | anonymous KiB, small / mid / max | under 4 MiB | flat |"
    echo "|---|---|---|---|---|---|---|---|---|"
    mem_row '`-u -v` (listing)' int_small int_mid_mem int_max
    mem_row '`-f w -np`' wav_small wav_mid wav_max
    mem_row '`-f l -np`' wavloop_small wavloop_mid wavloop_max
    mem_row '`-f s -np`' sam_small sam_mid sam_max
    mem_row '`-f a -np`' txt_small txt_mid txt_max
    mem_row '`-u -v`, static build' st_int_small st_int_mid st_int_max
    echo
    echo "## Peak resident memory, the assembler"
    echo
    echo "The assembler holds the module whole while it reads the listing: the widest listing (\`-u -v -c 127 -i 31\` of a"
    echo "module of 127 channels, 256 patterns full of notes and 31 instruments of 65535 words, $(stat -c %s "$data/wide.dis") bytes) is the most it can"
    echo "hold. Measured as above."
    echo
    echo "| brindle-as run | peak KiB | anonymous KiB | under 16 MiB |"
    echo "|---|---|---|---|"
    for c in as_small_mem:small as_max:maximal as_wide_mem:widest; do
        p=$(peak "${c%%:*}")
        echo "| ${c#*:} listing | $p | $(anon "${c%%:*}") | $(awk -v p="$p" 'BEGIN {print (p < 16384 ? "met" : "**missed**")}') |"
    done
    echo
    echo "Median CPU time (user + system), ms: listing $(fmt "$(cpu int_max)"), to a file $(fmt "$(cpu intf_max)") (limit $(fmt "$(cpu lim_intf_max)"));" \
         "-f w $(fmt "$(cpu wav_max)"), sox $(fmt "$(cpu sox_max)"); -f l $(fmt "$(cpu wavloop_max)"); -f s $(fmt "$(cpu sam_max)"), cp $(fmt "$(cpu cp_max)")," \
         "limit $(fmt "$(cpu lim_sam_max)"); -f a $(fmt "$(cpu txt_max)"), limit $(fmt "$(cpu lim_txt_max)"); pattern section alone $(fmt "$(cpu pat_max)")."
    if [[ -s $archive_part ]]; then
        echo
        cat "$archive_part"
    fi
} >"$results"

echo
cat "$results"
echo
echo "(written to bench/results.md)"

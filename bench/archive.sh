#!/usr/bin/env bash
# The archive comparison: brindle-batch against the fastest hand-written
# recipe of the README's "Many modules at once" (find | xargs -P nproc -n 100
# with a shell loop), both listing the same archive with the same brindle
# program, in rounds that take turns in a fresh random order. Prints modules
# a second (median and range) and writes them into bench/results.md, in the
# part between its archive markers (bench/run.sh keeps that part).
#
#   bash bench/archive.sh [rounds]
#
# rounds: timed rounds (default 9, or BENCH_ROUNDS; at least 8 for the
# record), after one warm-up round. BENCH_ARCHIVE (default 5000) modules in
# BENCH_FOLDERS (default 10) folders: the small module of the benchmark
# (31 instrument records, two instruments of 500 words, one pattern). Builds
# what it needs (Release) in build-bench, or in BENCH_BUILD, with
# BENCH_JOBS (default: one a processor) compilers at a time; works in a
# fresh folder below TMPDIR (or /tmp), removed at the end.
#
# brindle-batch --catalog (listings and a fresh catalogue) is timed in the
# same rounds, against the batch without it (at most 1.3 x its time).
#
# An older brindle-batch, timed in the same rounds (with this brindle), to
# show that a change costs no speed: BENCH_OLD_BATCH names its program, or
# BENCH_OLD_REV a git revision of this repository to build it from. No loss
# means that the new median is not below the old build's slowest round.
set -Eeuo pipefail
trap 'echo "bench/archive.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${BENCH_BUILD:-$root/build-bench}
rounds=${1:-${BENCH_ROUNDS:-9}}
count=${BENCH_ARCHIVE:-5000}
folders=${BENCH_FOLDERS:-10}
jobs=${BENCH_JOBS:-$(nproc)}
results=$here/results.md
source "$here/results_part.sh"

old_batch=${BENCH_OLD_BATCH:-}
old_rev=${BENCH_OLD_REV:-}
[[ -z $old_batch || -z $old_rev ]] || { echo "bench/archive.sh: give BENCH_OLD_BATCH or BENCH_OLD_REV, not both" >&2; exit 1; }
if [[ -n $old_batch ]]; then
    [[ -x $old_batch && -f $old_batch ]] || { echo "bench/archive.sh: BENCH_OLD_BATCH $old_batch is no program" >&2; exit 1; }
    old_batch=$(cd "$(dirname "$old_batch")" && pwd)/$(basename "$old_batch")
    old_label=$old_batch
fi
if [[ -n $old_rev ]]; then
    old_commit=$(git -C "$root" rev-parse --verify --quiet "$old_rev^{commit}") ||
        { echo "bench/archive.sh: BENCH_OLD_REV $old_rev is no revision of $root" >&2; exit 1; }
    old_label="revision ${old_commit:0:12}"
fi

for tool in cmake find xargs shuf sqlite3; do
    command -v "$tool" >/dev/null || { echo "bench/archive.sh: $tool is needed" >&2; exit 1; }
done

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF >/dev/null
cmake --build "$build" --target brindle brindle-batch make_bench_modules -j "$jobs" >/dev/null
brindle=$build/brindle
batch=$build/brindle-batch

work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-archive.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [[ -n $old_rev ]]; then
    echo "== building brindle-batch of $old_label (Release)"
    mkdir -p "$work/old-source"
    git -C "$root" archive "$old_commit" | tar -x -C "$work/old-source"
    cmake -S "$work/old-source" -B "$work/old-build" -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF >/dev/null
    cmake --build "$work/old-build" --target brindle-batch -j "$jobs" >/dev/null
    old_batch=$work/old-build/brindle-batch
fi
forms="recipe batch catalogue${old_batch:+ old}"
form_count=$([[ -n $old_batch ]] && echo four || echo three)
archive=$work/archive
mkdir -p "$archive"
echo "== generating $count modules in $folders folders"
"$build/bench/make_bench_modules" "$archive" archive "$count" "$folders" >/dev/null

# The README's listing recipe, as it stands there, with this brindle.
recipe() {  # output folder
    out=$1
    export archive out brindle
    mkdir -p "$out"
    : >"$out/failures.txt"
    find "$archive" -type f \( -iname '*.mod' -o -iname 'mod.*' \) -print0 |
      xargs -0 -P "$(nproc)" -n 100 sh -c '
        for f; do
          rel=${f#"$archive"}; rel=${rel#/}; base=$out/$rel
          mkdir -p "${base%/*}"
          if "$brindle" "$f" > "$base.dis.tmp" 2> "$base.log"; then
            mv "$base.dis.tmp" "$base.dis"
          else
            rm -f "$base.dis.tmp" "$base.dis"
            printf "%s\n" "$f" >> "$out/failures.txt"
          fi
        done
      ' _
}

# brindle-batch, with the brindle installed beside it: the same program.
with_batch() {  # output folder
    "$batch" --no-progress -o "$1" "$archive" 2>/dev/null
}

# The same with the catalogue, a fresh one inside the output folder.
with_catalogue() {  # output folder
    "$batch" --no-progress --catalog "$1/catalogue.sqlite" -o "$1" "$archive" 2>/dev/null
}

# The older brindle-batch, with this brindle.
with_old() {  # output folder
    "$old_batch" --no-progress --brindle "$brindle" -o "$1" "$archive" 2>/dev/null
}

# All make the same listings.
recipe "$work/check-recipe"
with_batch "$work/check-batch"
with_catalogue "$work/check-catalogue"
[[ -z $old_batch ]] || with_old "$work/check-old"
listed=0
while IFS= read -r -d '' f; do
    rel=${f#"$work/check-recipe/"}
    cmp -s "$f" "$work/check-batch/archive/$rel" || { echo "bench/archive.sh: $rel differs" >&2; exit 1; }
    cmp -s "$f" "$work/check-catalogue/archive/$rel" ||
        { echo "bench/archive.sh: $rel differs with the catalogue" >&2; exit 1; }
    [[ -z $old_batch ]] || cmp -s "$f" "$work/check-old/archive/$rel" ||
        { echo "bench/archive.sh: $rel differs from the older brindle-batch's" >&2; exit 1; }
    listed=$((listed + 1))
done < <(find "$work/check-recipe" -name '*.dis' -print0)
[[ $listed == "$count" ]] || { echo "bench/archive.sh: the recipe listed $listed of $count modules" >&2; exit 1; }
catalogued=$(sqlite3 "$work/check-catalogue/catalogue.sqlite" "SELECT count(*) FROM modules WHERE sha256 IS NOT NULL")
[[ $catalogued == "$count" ]] || { echo "bench/archive.sh: the catalogue holds $catalogued of $count modules" >&2; exit 1; }
rm -rf "$work/check-recipe" "$work/check-batch" "$work/check-catalogue" "$work/check-old"
echo "   $([[ -n $old_batch ]] && echo all four || echo all three) list all $count modules, byte for byte alike"

now_ns() { date +%s%N; }
echo "== 1 warm-up round, then $rounds rounds"
mkdir -p "$work/times"
for round in $(seq 0 "$rounds"); do
    for form in $(printf '%s\n' $forms | shuf); do
        rm -rf "$work/out"
        sync
        start=$(now_ns)
        case $form in
            recipe) recipe "$work/out" ;;
            batch) with_batch "$work/out" ;;
            catalogue) with_catalogue "$work/out" ;;
            old) with_old "$work/out" ;;
        esac
        end=$(now_ns)
        [[ $round == 0 ]] || awk -v n="$count" -v ns="$((end - start))" 'BEGIN {printf "%.1f\n", n / (ns / 1e9)}' >>"$work/times/$form"
    done
    [[ $round == 0 ]] || printf '   round %d of %d\r' "$round" "$rounds"
done
echo

recipe_median=$(median_of <"$work/times/recipe")
batch_median=$(median_of <"$work/times/batch")
ratio=$(awk -v a="$batch_median" -v b="$recipe_median" 'BEGIN {printf "%.2f", a / b}')
verdict=$(awk -v r="$ratio" 'BEGIN {print (r >= 1 ? "met" : "**missed**")}')
catalogue_median=$(median_of <"$work/times/catalogue")
# Time with the catalogue against time without it: the inverse of the rates.
catalogue_cost=$(awk -v a="$batch_median" -v b="$catalogue_median" 'BEGIN {printf "%.2f", a / b}')
catalogue_verdict=$(awk -v r="$catalogue_cost" 'BEGIN {print (r <= 1.3 ? "met" : "**missed**")}')
if [[ -n $old_batch ]]; then
    old_median=$(median_of <"$work/times/old")
    old_ratio=$(awk -v a="$old_median" -v b="$recipe_median" 'BEGIN {printf "%.2f", a / b}')
    # In modules a second: the old build's slowest round is its lowest rate.
    old_slowest=$(sort -g "$work/times/old" | head -n 1)
    loss=$(awk -v new="$batch_median" -v slowest="$old_slowest" 'BEGIN {print (new >= slowest ? "no loss" : "**a loss**")}')
fi
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
cpu_model=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
fs=$(df -T "$work" | awk 'NR == 2 {print $2}')

section=$work/section.md
{
    echo "<!-- archive: begin (made by bash bench/archive.sh; bench/run.sh keeps it) -->"
    echo "## Time, a whole archive: brindle-batch against the fastest recipe"
    echo
    echo "Made by \`bash bench/archive.sh\` on $(date -u +%Y-%m-%d): $cpu_model, $(nproc) processors, temporary folder on $fs;"
    echo "load average (1, 5, 15 minutes) before: $load_start; after: $load_end."
    echo "$count small modules (31 instrument records, two instruments of 500 words, one pattern) in $folders folders,"
    echo "listed into a fresh output folder by each form with the same brindle program, one warm-up round and $rounds timed"
    echo "rounds, the $form_count forms in a fresh random order each round. Modules listed a second: the median, then the range."
    echo
    echo "| form | modules a second | ÷ recipe |"
    echo "|---|---|---|"
    echo "| \`find … -print0 \\| xargs -0 -P \"\$(nproc)\" -n 100 sh -c 'for f; do …; done' _\` (the README's recipe) | $recipe_median ($(range_of "$work/times/recipe")) | 1.00 |"
    echo "| \`brindle-batch -o out archive\` (one run a processor) | $batch_median ($(range_of "$work/times/batch")) | $ratio x, $verdict (≥ 1 x) |"
    echo "| \`brindle-batch --catalog out/catalogue.sqlite -o out archive\` (listings and a fresh catalogue) | $catalogue_median ($(range_of "$work/times/catalogue")) | $(awk -v a="$catalogue_median" -v b="$recipe_median" 'BEGIN {printf "%.2f", a / b}') x |"
    echo
    echo "With the catalogue the batch takes $catalogue_cost x the time it takes without it: $catalogue_verdict (≤ 1.3 x)."
    if [[ -n $old_batch ]]; then
        echo "| the same, brindle-batch of $old_label (\`--brindle\` this brindle) | $old_median ($(range_of "$work/times/old")) | $old_ratio x |"
        echo
        echo "Against the older brindle-batch: $loss (the new median, $batch_median, against the old build's slowest round, $(printf '%.0f' "$old_slowest"))."
    fi
    echo "<!-- archive: end -->"
} >"$section"

write_results_part archive "$section" "$results" "$work"
echo
cat "$section"
echo
echo "(written to bench/results.md)"

# What bench/archive.sh and bench/convert.sh share, sourced by both: the
# median and the range of a round's times, and the writing of a script's own
# part of bench/results.md, between its two markers, which bench/run.sh
# keeps.
#
#   median_of                    the median of the numbers on standard input, rounded
#   range_of FILE                "lowest to highest" of the numbers in FILE, rounded
#   write_results_part NAME SECTION RESULTS WORK
#                                puts the file SECTION (which begins with the line
#                                "<!-- NAME: begin" and ends with "<!-- NAME: end -->")
#                                into RESULTS in place of the part made before, else at
#                                its end, through a file in the folder WORK

median_of() { sort -g | awk '{v[NR]=$1} END {printf "%.0f", (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
range_of() { sort -g "$1" | awk 'NR == 1 {lo=$1} {hi=$1} END {printf "%.0f to %.0f", lo, hi}'; }

write_results_part() {
    local name=$1 section=$2 results=$3 work=$4
    if [[ -f $results ]] && grep -q "^<!-- $name: begin" "$results"; then
        awk -v section="$section" -v begin="^<!-- $name: begin" -v end="^<!-- $name: end" '
            $0 ~ begin { while ((getline line < section) > 0) print line; skip = 1; next }
            $0 ~ end { skip = 0; next }
            !skip { print }' "$results" >"$work/results.md"
    else
        { [[ -f $results ]] && cat "$results" && echo; cat "$section"; } >"$work/results.md"
    fi
    cp "$work/results.md" "$results"
}

# Timed commands for the benchmark scripts, sourced by them: each command
# SPDX-License-Identifier: Apache-2.0
# run REPETITIONS times (default 5) with its median taken, and the same
# bytes read by cat as the reference a figure is a ratio to, so the figure
# holds on a loaded machine and on any other.
#
#   timed OUT_FILE COMMAND...   runs COMMAND with its output in OUT_FILE;
#                               sets TIMED_S, TIMED_CPU_S (medians of the
#                               elapsed and the user + system time) and
#                               TIMED_KIB (the largest peak resident size)
#   read_reference FILE         times `cat FILE | wc -c`; sets READ_S, the
#                               median
# Both need $work, a folder of the script's own.

repetitions=${REPETITIONS:-5}

median_of() {  # VALUES...: their median
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

now_s() {
    date +%s.%N
}

timed() {
    local out=$1
    shift
    local elapsed=() cpu=() kib=0 i start end seconds user system peak
    for ((i = 0; i < repetitions; i++)); do
        start=$(now_s)
        /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >"$out" 2>"$work/stderr.txt" ||
            { cat "$work/stderr.txt" >&2; exit 1; }
        end=$(now_s)
        read -r seconds user system peak <"$work/time.txt"
        elapsed+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
        cpu+=("$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')")
        [ "$peak" -gt "$kib" ] && kib=$peak
    done
    TIMED_S=$(median_of "${elapsed[@]}")
    TIMED_CPU_S=$(median_of "${cpu[@]}")
    TIMED_KIB=$kib
}

read_reference() {
    local times=() i start end
    for ((i = 0; i < repetitions; i++)); do
        start=$(now_s)
        cat "$1" | wc -c >/dev/null
        end=$(now_s)
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
    done
    READ_S=$(median_of "${times[@]}")
}

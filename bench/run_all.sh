#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the benchmarks and runs them all, then prints one table of figures.
#   bench/run_all.sh [BUILD_DIR]     BUILD_DIR defaults to build/bench (the bench preset)
# REPETITIONS (default 5) repeats each measurement; the tables show medians.
# Every figure with a target is a ratio measured in the same run (to a
# reference loop, a plain read or cat of the same bytes, the sink platform,
# or another run of the same tool), with the absolute figures beside it,
# so a loaded machine or another one moves both sides alike. Extra
# configure arguments go in ZOK_BENCH_CMAKE_ARGS. The full benchmark output
# is kept in BUILD_DIR/bench/results/; the benchmarks' files are made under
# BUILD_DIR and removed. Exit code 1 when a figure misses its target.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
reps=${REPETITIONS:-5}

# shellcheck disable=SC2086
cmake --preset bench -B "$build" ${ZOK_BENCH_CMAKE_ARGS:-} >/dev/null
jobs=${JOBS:-2}
cmake --build "$build" -j "$jobs" --target zok_pin_counts zok_sim_bench zok_sink_bench zok_bitbang_bench zok_peak_rss \
    zok_sim_commands zok_serve_commands zok_remote_commands zok-sim zok-sink zok-remote >&2

results="$build/bench/results"
mkdir -p "$results"
missed=0
run() {  # NAME COMMAND...: full output to results/NAME.txt
    local name=$1
    shift
    local status=0
    echo "running $name" >&2
    "$@" >"$results/$name.txt" || status=$?
    if [ "$status" -eq 3 ]; then
        missed=1
    elif [ "$status" -ne 0 ]; then
        echo "$name failed (exit code $status); its output is in $results/$name.txt" >&2
        exit 1
    fi
}
bench_args=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true
            --benchmark_color=false)
run sink "$build/bench/zok_sink_bench" "${bench_args[@]}"
run sim "$build/bench/zok_sim_bench" "${bench_args[@]}"
run pin_counts "$build/bench/zok_pin_counts"
run sim_commands "$build/bench/zok_sim_commands" --repetitions="$reps"
run bitbang "$build/bench/zok_bitbang_bench" "${bench_args[@]}"
run serve_commands "$build/bench/zok_serve_commands" --repetitions="$reps"
run remote_commands "$build/bench/zok_remote_commands" --repetitions="$reps"
run peak_rss "$build/bench/zok_peak_rss" "$build/tools/zok-sim/zok-sim"
# svf2zok comes with the format tools and times itself (bench/svf2zok_bench.sh,
# REPETITIONS runs against cat, its own targets); without it the row says why.
svf_row="| 7. svf2zok, MB/s of SVF text | not measured: svf2zok does not exist in this tree | | |"
if [ -f tools/svf2zok/CMakeLists.txt ]; then
    if cmake --build "$build" -j "$jobs" --target svf2zok >"$results/svf2zok-build.txt" 2>&1; then
        echo "running svf2zok" >&2
        status=0
        REPETITIONS=$reps bench/svf2zok_bench.sh "$build/tools/svf2zok/svf2zok" \
            >"$results/svf2zok.txt" 2>&1 || status=$?
        line=$(grep '^| svf2zok' "$results/svf2zok.txt" || true)
        if [ -z "$line" ]; then
            svf_row="| 7. svf2zok, MB/s of SVF text | failed, see $results/svf2zok.txt | | |"
            missed=1
        else
            met=yes
            [ "$status" -eq 0 ] || { met=MISSED; missed=1; }
            svf_row=$(awk -F'|' -v met="$met" '{
                for (i = 2; i <= 4; i++) gsub(/^ +| +$/, "", $i);
                sub(/^svf2zok, /, "", $2);
                printf "| 7. svf2zok / cat of the same SVF text (%s) | %s, %s | at most 18, at most 64 MiB | %s |\n",
                    $2, $3, $4, met }' <<<"$line")
        fi
    else
        svf_row="| 7. svf2zok, MB/s of SVF text | not measured: svf2zok does not build, see $results/svf2zok-build.txt | | |"
    fi
fi

# zokdump and zokasm time themselves too (bench/format_tools_bench.sh,
# REPETITIONS runs against cat of the program file, its own targets).
format_rows="| 8. zokdump and zokasm | not measured: they do not build, see $results/format-tools-build.txt | | |"
if cmake --build "$build" -j "$jobs" --target zokdump zokasm svf2zok >"$results/format-tools-build.txt" 2>&1; then
    echo "running zokdump and zokasm" >&2
    status=0
    REPETITIONS=$reps bench/format_tools_bench.sh "$build" >"$results/format-tools.txt" 2>&1 ||
        status=$?
    format_rows=$(awk -F'|' '/^\| zok(dump|asm), / {
        for (i = 2; i <= 4; i++) gsub(/^ +| +$/, "", $i);
        ratio = $3 + 0;
        split($4, peak, " ");
        met = (ratio <= 45 && peak[1] + 0 < 64) ? "yes" : "MISSED";
        printf "| 8. %s / cat of the program file | %s, %s | at most 45, under 64 MiB | %s |\n", $2, $3, $4, met }' \
        "$results/format-tools.txt")
    # Exit code 1 is a missed target (its rows say which) or a failure.
    if [ -z "$format_rows" ]; then
        format_rows="| 8. zokdump and zokasm | failed, see $results/format-tools.txt | | |"
        missed=1
    elif [ "$status" -ne 0 ]; then
        missed=1
        grep -q MISSED <<<"$format_rows" ||
            format_rows="$format_rows
| 8. zokdump and zokasm | stopped after these rows (exit code $status), see $results/format-tools.txt | | |"
    fi
fi

echo
echo "zok benchmarks, $(date -u +%Y-%m-%d): medians of $reps repetitions"
echo
echo "| figure | measured | target | met |"
echo "|---|---|---|---|"
# Each executable ends its output with its own table; the rows are merged here.
for name in sink sim sim_commands peak_rss; do
    grep '^| [0-9]' "$results/$name.txt" || true
done | sort -s -k2,2n
echo "$svf_row"
echo "$format_rows"
echo
echo "Port accesses of the two pin protocols (counted, not timed):"
echo
echo "| figure | measured (standard, --fast-pins) | target (--fast-pins) | met |"
echo "|---|---|---|---|"
grep '^| port accesses' "$results/pin_counts.txt" || true
echo
echo "zok-sim --serve, remote_bitbang on loopback:"
echo
echo "| figure | measured | target | met |"
echo "|---|---|---|---|"
for name in bitbang serve_commands; do
    grep '^| [A-Za-z]' "$results/$name.txt" | grep -v '^| figure ' || true
done
echo
echo "zok-remote through zok-sim's remote_bitbang and XVC servers on loopback:"
echo
echo "| figure | measured | target | met |"
echo "|---|---|---|---|"
grep '^| zok-remote' "$results/remote_commands.txt" || true
exit "$missed"

#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# svf2zok on the real design-tool SVF files of ../shared/fixtures/svf, timed
# as a command, and each program file played by zok-sim on the chain of its
# one device: one table row per file with the compile time (best of 5 runs,
# the process included), the sizes and the verdict. There is no target; the
# rows are the figures of docs/svf2zok.md.
#
#   bench/svf2zok_fixtures.sh [BUILD_DIR]
#
# BUILD_DIR (default build/release) must hold tools/svf2zok/svf2zok and
# tools/zok-sim/zok-sim.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/release}
svf2zok=$build/tools/svf2zok/svf2zok
zok_sim=$build/tools/zok-sim/zok-sim
fixtures=$root/../shared/fixtures/svf
for exe in "$svf2zok" "$zok_sim"; do
    [ -x "$exe" ] || { echo "$0: $exe is not built (give the build directory that holds it)" >&2; exit 1; }
done
mkdir -p "$build"
work=$(mktemp -d "$build/svf2zok-fixtures.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The file and the chain file of its device.
files=(
    "cpld-prep_erasecpld.svf $root/tests/tools/svf/cpld-prep.toml"
    "cpld-prep_hardware.svf $root/tests/tools/svf/cpld-prep.toml"
    "atmisp-atf1508.svf $fixtures/chains/atf1508.toml"
    "quartus20-epm240.svf $fixtures/chains/epm240.toml"
)

echo "| file | SVF | compile time | program file | verdict under zok-sim |"
echo "|---|---|---|---|---|"
for entry in "${files[@]}"; do
    read -r name chain <<<"$entry"
    in=$fixtures/$name
    out=$work/${name%.svf}.zok
    cat "$in" >/dev/null
    best=""
    for _ in 1 2 3 4 5; do
        start=$(date +%s%N)
        "$svf2zok" "$in" -o "$out" 2>"$work/svf2zok.err" || { cat "$work/svf2zok.err" >&2; exit 1; }
        ns=$(($(date +%s%N) - start))
        if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
    done
    # A failure names the statement whose check failed: the first line of
    # the COMMENT svf2zok wrote before its scan.
    run=$("$zok_sim" --chain "$chain" "$out" 2>&1 || true)
    if grep -q 'PASS' <<<"$run"; then
        verdict=PASS
    else
        why=$(grep -o 'Failed due to [a-z ]*' <<<"$run" | head -1 | sed 's/^Failed due to //; s/ fail$//')
        verdict="FAIL ($why)"
        line=$(grep -o "comment:  $name:[0-9]*" <<<"$run" | head -1 | sed 's/.*://')
        if [ -n "$line" ]; then verdict="$verdict, line $line"; fi
    fi
    awk -v n="$name" -v s="$(stat -c %s "$in")" -v t="$best" -v o="$(stat -c %s "$out")" \
        -v v="$verdict" 'BEGIN {
        printf "| %s | %d bytes | %.1f ms | %d bytes | %s |\n", n, s, t / 1e6, o, v;
    }'
done

#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# zokdump and zokasm on program files of 256 MiB, timed as commands (the
# median of REPETITIONS runs, default 5): each one's time as a ratio to cat
# reading the program file, with the throughput in MB of program file per
# second and the peak resident memory beside it, against the targets of at
# most 45 times cat (20 MB/s where `cat | wc -c` reads 900 MB/s, as on the
# machine the target was set on) and under 64 MiB.
#
#   bench/format_tools_bench.sh [BUILD_DIR] [SIZE_MIB]
#
# BUILD_DIR defaults to build/bench (its tools/zokdump/zokdump,
# tools/zokasm/zokasm and tools/svf2zok/svf2zok), SIZE_MIB to 256. The
# program files are made in a folder of BUILD_DIR removed at the end:
# - plain: an uncompressed body of 65535-bit scans of random data;
# - mixed: a compressed body of scan data as design tools' files are:
#   instruction scans, mostly-ones data writes and compared read-backs with
#   masks, waits and state moves, a repeat block with FILE_ESCAPE data per
#   pass, a try-loop poll, and a 65535-bit scan of random data now and then;
# - design tool: when the shared fixtures are beside the repository, the
#   body of svf2zok's program file for cpld-prep_hardware.svf repeated to an
#   eighth of SIZE_MIB: a small device's file, all short scans and waits,
#   whose listing is 13 bytes of text a byte.
# Each is assembled by zokasm from generated text, listed by zokdump (the
# plain one also from a pipe, which zokdump copies to a temporary file), and
# the listing assembled again, which must give the same bytes. Throughput is
# given by elapsed time and by CPU time (user and system); the targets are
# checked against the ratio of elapsed times. Exits 1 when a target is
# missed.
set -euo pipefail

build=${1:-build/bench}
size_mib=${2:-256}
zokdump=$build/tools/zokdump/zokdump
zokasm=$build/tools/zokasm/zokasm
svf2zok=$build/tools/svf2zok/svf2zok
fixture=$(dirname "$0")/../../shared/fixtures/svf/cpld-prep_hardware.svf
work=$(mktemp -d "$build/format-tools-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work  # zokdump's copy of a pipe, zokasm's scratch file
target=$((size_mib * 1048576))

# Random data, 16 bytes a line: awk's hex of seeded rand().
data_lines() {  # BYTES SEED ONES: ONES is the share of 0xFF bytes
    awk -v n="$1" -v seed="$2" -v ones="$3" 'BEGIN {
        srand(seed);
        for (i = 0; i < n; i++) {
            if (rand() < ones) s = s " FF"; else s = s sprintf(" %02X", int(rand() * 256));
            if (i % 16 == 15 || i == n - 1) { print "       " s; s = "" }
        }
    }'
}

make_plain_block() {
    for seed in 1 2 3 4 5 6 7 8; do
        echo "sdr 65535"
        echo "    tdi"
        data_lines 8192 "$seed" 0
        echo "enddata"
    done
}

make_mixed_block() {
    for part in 1 2 3 4 5 6 7 8 9 10 11 12; do
        echo "sir 8 tdi EA enddata"
        echo "sdr 1371"
        echo "    tdi"
        data_lines 172 "$part" 0.9
        echo "enddata"
        echo "clocks 10000"
        echo "endir irpause"
        echo "sir 8 tdi EE enddata"
        echo "state drpause"
        echo "endir idle"
        echo "sdr 1371"
        echo "    tdi FF*172"
        echo "    tdo"
        data_lines 172 "$part" 0.9
        echo "    mask"
        data_lines 172 $((part + 50)) 0.95
        echo "enddata"
        echo "delay 0x8001"
        echo "sdr 7 tdi 2C enddata"
        echo "blocksize auto"
        echo "repeat 4 {"
        echo "    sdr 64 tdi escape enddata"
        echo "    clocks 10"
        echo "    endblock"
        echo "}"
        for pass in 1 2 3 4; do
            echo "pass $pass"
            echo "    data"
            data_lines 8 $((part * 4 + pass)) 0
        done
        echo "tryloop 8 {"
        echo "    sir 8 tdi C2 enddata"
        echo "    sdr 8 tdi 00 tdo 80 mask 80 enddata"
        echo "    endblock"
        echo "}"
    done
    echo "sdr 65535"
    echo "    tdi"
    data_lines 8192 99 0
    echo "enddata"
}

# HEAD BLOCK COUNT: a source of COUNT blocks.
source_of() {
    cat "$1"
    awk -v n="$3" -v file="$2" 'BEGIN {
        while ((getline line < file) > 0) block = block line "\n";
        for (i = 0; i < n; i++) printf "%s", block;
        print "endfile";
    }'
}

# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
ratio_limit=45
failed=0
row() {  # LABEL BYTES: the figures of the last timed command, against READ_S
    awk -v label="$1" -v b="$2" -v s="$TIMED_S" -v cpu="$TIMED_CPU_S" -v kb="$TIMED_KIB" \
        -v r="$READ_S" -v n="$repetitions" -v limit="$ratio_limit" 'BEGIN {
        rate = b / 1e6 / (s > 0 ? s : 0.001);
        cpu_rate = b / 1e6 / (cpu > 0 ? cpu : 0.001);
        ratio = s / (r > 0 ? r : 0.001);
        mib = kb / 1024;
        printf "| %s, median of %d | %.1f (%.1f MB/s, CPU time: %.1f MB/s; cat %.0f MB/s) | %.1f MiB peak RSS |\n",
            label, n, ratio, rate, cpu_rate, b / 1e6 / r, mib;
        exit (ratio > limit || mib >= 64) ? 1 : 0;
    }' || failed=1
}

kinds="plain mixed"
if [ -f "$fixture" ] && [ -x "$svf2zok" ]; then kinds="$kinds design-tool"; fi
for kind in $kinds; do
    size=$target
    case $kind in
        plain)
            printf 'integrity computed\ntag "____12.1"\nbody uncompressed\n' >"$work/head.zasm"
            make_plain_block >"$work/block.zasm"
            ;;
        mixed)
            printf 'integrity computed\ntag "____12.1"\nbody compressed\nfrequency 1000000\nenddr idle\nendir idle\nscansize 65535\nstate idle\n' >"$work/head.zasm"
            make_mixed_block >"$work/block.zasm"
            ;;
        design-tool)
            size=$((target / 8))
            "$svf2zok" "$fixture" -o "$work/fixture.zok" 2>/dev/null
            "$zokdump" "$work/fixture.zok" >"$work/fixture.zasm"
            sed -n '/^body compressed/q;/^#/!p' "$work/fixture.zasm" >"$work/head.zasm"
            echo "body compressed" >>"$work/head.zasm"
            awk '/^body compressed/ { on = 1; next } /^endfile/ { on = 0 } on' \
                "$work/fixture.zasm" >"$work/block.zasm"
            rm -f "$work"/fixture.*
            ;;
    esac
    # Bytes a block makes, from one and two of them.
    source_of "$work/head.zasm" "$work/block.zasm" 1 >"$work/one.zasm"
    source_of "$work/head.zasm" "$work/block.zasm" 2 >"$work/two.zasm"
    "$zokasm" "$work/one.zasm" -o "$work/one.zok"
    "$zokasm" "$work/two.zasm" -o "$work/two.zok"
    one=$(stat -c %s "$work/one.zok")
    per_block=$(($(stat -c %s "$work/two.zok") - one))
    blocks=$(((size - one + per_block - 1) / per_block + 1))
    source_of "$work/head.zasm" "$work/block.zasm" "$blocks" >"$work/in.zasm"
    rm -f "$work"/one.* "$work"/two.*
    text_mb=$(awk -v b="$(stat -c %s "$work/in.zasm")" 'BEGIN { printf "%.0f", b / 1e6 }')

    cat "$work/in.zasm" >/dev/null  # the page cache, so the figures are the tools'
    timed /dev/null "$zokasm" "$work/in.zasm" -o "$work/in.zok"
    rm -f "$work/in.zasm"
    bytes=$(stat -c %s "$work/in.zok")
    read_reference "$work/in.zok"
    mib=$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1048576 }')
    row "zokasm, $kind, $mib MiB program file from $text_mb MB of text" "$bytes"

    timed "$work/listing.zasm" "$zokdump" "$work/in.zok"
    listing_mb=$(awk -v b="$(stat -c %s "$work/listing.zasm")" 'BEGIN { printf "%.0f", b / 1e6 }')
    row "zokdump, $kind, $mib MiB program file to $listing_mb MB of listing" "$bytes"

    if [ "$kind" = plain ]; then
        # From a pipe: copied to a temporary file in the first reading.
        # shellcheck disable=SC2016
        timed /dev/null bash -c 'cat "$1" | "$2" /dev/stdin' - "$work/in.zok" "$zokdump"
        row "zokdump, $kind, $mib MiB program file from a pipe" "$bytes"
    fi

    timed /dev/null "$zokasm" "$work/listing.zasm" -o "$work/again.zok"
    row "zokasm, $kind, the listing back to the $mib MiB program file" "$bytes"
    cmp -s "$work/in.zok" "$work/again.zok" ||
        { echo "the $kind listing does not assemble to the same file" >&2; exit 1; }
    rm -f "$work"/*.zok "$work"/*.zasm
done

if [ "$failed" -ne 0 ]; then
    echo "target missed: at most $ratio_limit times cat reading the program file, and under 64 MiB"
    exit 1
fi

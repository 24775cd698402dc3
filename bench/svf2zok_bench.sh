#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# svf2zok on a large SVF file, timed as a command (the median of
# REPETITIONS runs, default 5): its time as a ratio to cat reading the same
# file, with the throughput in MB of SVF text per second and the peak
# resident memory beside it, against the targets of at most 18 times cat
# (50 MB/s where `cat | wc -c` reads 900 MB/s, as on the machine the target
# was set on) and at most 64 MiB for a 200 MB input.
#
#   bench/svf2zok_bench.sh [SVF2ZOK] [SIZE_MB]
#
# SVF2ZOK defaults to build/bench/tools/svf2zok/svf2zok, SIZE_MB to 200;
# the files are made in a folder of SVF2ZOK's build directory, removed at
# the end. The
# input mixes what design tools write: instruction scans, long data writes
# of mostly-ones array data, compared read-backs with masks, waits, STATE
# paths, and now and then a data scan of a million bits (cascaded in the
# program file), so that memory is seen to follow the longest scan and not
# the file. Exits 1 when a target is missed.
set -euo pipefail

svf2zok=${1:-build/bench/tools/svf2zok/svf2zok}
size_mb=${2:-200}
work=$(mktemp -d "$(dirname "$svf2zok")/../../svf2zok-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
ratio_limit=18

# One block of about 1 MB with varied data, repeated to the size asked for.
awk -v seed=9 'BEGIN {
    srand(seed);
    hex = "0123456789abcdef";
    print "! svf2zok benchmark input";
    print "TRST OFF;"; print "ENDIR IDLE;"; print "ENDDR IDLE;";
    print "STATE RESET;"; print "STATE IDLE;"; print "FREQUENCY 1E6 HZ;";
}' >"$work/head.svf"
awk -v seed=12 'function digits(n, ones,   s, i, r) {
        # 1371-bit values: the top digit holds three bits.
        s = substr("01234567", int(rand() * 8) + 1, 1);
        for (i = 1; i < n; i++) {
            r = rand();
            s = s ((r < ones) ? "f" : substr(hex, int(rand() * 16) + 1, 1));
            if (i % 80 == 79) s = s "\n";
        }
        return s;
    }
    BEGIN {
    srand(seed);
    hex = "0123456789abcdef";
    n = 0;
    while (n < 1000000) {
        block = "SIR 8 TDI (ea) ;\n";
        data = digits(343, 0.9);
        block = block "SDR 1371 TDI (" data ") SMASK (" digits(343, 1) ") ;\nRUNTEST 10000 TCK;\n";
        block = block "ENDIR IRPAUSE;\nSIR 8 TDI (ee) ;\nSTATE IREXIT2 IRUPDATE DRSELECT DRCAPTURE DREXIT1 DRUPDATE IDLE;\nENDIR IDLE;\n";
        block = block "SDR 1371 TDI (" digits(343, 1) ") TDO (" data ") MASK (" digits(343, 0.95) ") ;\n";
        block = block "RUNTEST IDLE 100 TCK 1.0E-3 SEC;\nENDDR DRPAUSE;\nSDR 7 TDI (2c) SMASK (7f) ;\nRUNTEST DRPAUSE 20 TCK;\nENDDR IDLE;\n";
        printf "%s", block;
        n += length(block);
    }
    # One long scan per block: 1048576 bits of random data.
    printf "SDR 1048576 TDI (%s);\n", digits(262144, 0.0);
}' >"$work/block.svf"
block_bytes=$(stat -c %s "$work/block.svf")
cp "$work/head.svf" "$work/in.svf"
target=$((size_mb * 1000000))
while [ "$(stat -c %s "$work/in.svf")" -lt "$target" ]; do
    cat "$work/block.svf" >>"$work/in.svf"
done
bytes=$(stat -c %s "$work/in.svf")

# Warm the page cache so the figure is the compiler's, not the disk's.
cat "$work/in.svf" >/dev/null
read_reference "$work/in.svf"
timed "$work/stdout.txt" "$svf2zok" "$work/in.svf" -o "$work/out.zok"
out_bytes=$(stat -c %s "$work/out.zok")

awk -v b="$bytes" -v s="$TIMED_S" -v r="$READ_S" -v kb="$TIMED_KIB" -v o="$out_bytes" \
    -v blk="$block_bytes" -v n="$repetitions" -v limit="$ratio_limit" 'BEGIN {
    rate = b / 1e6 / (s > 0 ? s : 0.001);
    ratio = s / (r > 0 ? r : 0.001);
    mib = kb / 1024;
    printf "| svf2zok, %.0f MB of SVF (blocks of %.2f MB), median of %d | %.1f (%.1f MB/s; cat %.0f MB/s) | %.1f MiB peak RSS | %.1f MB program file |\n",
        b / 1e6, blk / 1e6, n, ratio, rate, b / 1e6 / r, mib, o / 1e6;
    if (ratio > limit || mib > 64) {
        printf "target missed: at most %d times cat and at most 64 MiB\n", limit;
        exit 1;
    }
}'

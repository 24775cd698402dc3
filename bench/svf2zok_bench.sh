#!/usr/bin/env bash
# svf2zok on a large SVF file, timed as a command: throughput in MB of SVF
# text per second and peak resident memory, against the targets of at least
# 50 MB/s on one core and at most 64 MiB for a 200 MB input.
#
#   bench/svf2zok_bench.sh [SVF2ZOK] [SIZE_MB]
#
# SVF2ZOK defaults to build/bench/tools/svf2zok/svf2zok, SIZE_MB to 200. The
# input mixes what design tools write: instruction scans, long data writes
# of mostly-ones array data, compared read-backs with masks, waits, STATE
# paths, and now and then a data scan of a million bits (cascaded in the
# program file), so that memory is seen to follow the longest scan and not
# the file. Exits 1 when a target is missed.
set -euo pipefail

svf2zok=${1:-build/bench/tools/svf2zok/svf2zok}
size_mb=${2:-200}
work=$(mktemp -d /tmp/svf2zok-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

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
/usr/bin/time -f "%e %M" -o "$work/time.txt" "$svf2zok" "$work/in.svf" -o "$work/out.zok" \
    2>"$work/stderr.txt" || { cat "$work/stderr.txt" >&2; exit 1; }
read -r seconds max_kb <"$work/time.txt"
out_bytes=$(stat -c %s "$work/out.zok")

awk -v b="$bytes" -v s="$seconds" -v kb="$max_kb" -v o="$out_bytes" -v blk="$block_bytes" 'BEGIN {
    rate = b / 1e6 / (s > 0 ? s : 0.001);
    mib = kb / 1024;
    printf "| svf2zok, %.0f MB of SVF (blocks of %.2f MB) | %.1f MB/s | %.1f MiB peak RSS | %.1f MB program file |\n",
        b / 1e6, blk / 1e6, rate, mib, o / 1e6;
    if (rate < 50 || mib > 64) {
        printf "target missed: at least 50 MB/s and at most 64 MiB\n";
        exit 1;
    }
}'

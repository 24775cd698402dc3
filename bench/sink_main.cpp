// SPDX-License-Identifier: Apache-2.0
// zok_sink_bench: the player on the sink platform, and the figures it gives.
#include "summary.h"

// Both figures had the absolute target of 500 MB/s; a plain read of a file
// in the page cache runs at 11 GB/s on the machine they were set on, so the
// same target as a ratio holds on any machine.
constexpr double INTEGRITY_LIMIT = 22;
// 11,000 MB/s over 500 MB/s gives 22: a run may take up to 22 times as long as the plain read. The
// streamed and the held rows share this limit.
constexpr double WHOLE_FILE_LIMIT = 22;

int main(int argc, char** argv) {
    using zok::bench::Bound;
    // Fields go by position: label, benchmark, counter, scale, unit, bound, limit. A row that
    // stops at the unit gets Bound::NONE and is shown without a target. Several rows may read
    // different counters of one benchmark, which still runs once. Benchmark and counter names must
    // match exactly: a row whose benchmark has no result is left out, and one whose counter is
    // absent prints "error". The scale turns a counter into the unit shown, so 750,000,000
    // bytes_per_second times 1e-6 reads 750 MB/s, while mb_per_s takes 1.
    const std::vector<zok::bench::Figure> figures = {
        {"1. engine: player per bit / minimal loop per bit", "BM_EngineOverhead", "ratio", 1, "",
         Bound::AT_MOST, 1.5},
        {"1. player, long compared SDR", "BM_EngineOverhead", "player_ns_per_bit", 1, "ns/bit"},
        {"1. minimal loop, same ten calls", "BM_EngineOverhead", "loop_ns_per_bit", 1, "ns/bit"},
        {"1. player overhead", "BM_EngineOverhead", "overhead_ns_per_bit", 1, "ns/bit"},
        {"2. shift (TDI only)", "BM_Shift", "ns_per_bit", 1, "ns/bit"},
        {"2. compare (TDI, TDO, MASK)", "BM_Compare", "ns_per_bit", 1, "ns/bit"},
        {"2. capture and write back (TDI, RMASK)", "BM_Capture", "ns_per_bit", 1, "ns/bit"},
        {"2. header and trailer", "BM_HeaderTrailer", "ns_per_bit", 1, "ns/bit"},
        {"2. repeat block, 1000 passes, FILE_ESCAPE data", "BM_RepeatBlock", "us_per_pass", 1,
         "us/pass"},
        {"3. decode plain", "BM_DecodePlain", "bytes_per_second", 1e-6, "MB/s"},
        {"3. decode zero runs", "BM_DecodeZeroRuns", "bytes_per_second", 1e-6, "MB/s"},
        {"3. decode one runs", "BM_DecodeOneRuns", "bytes_per_second", 1e-6, "MB/s"},
        {"3. decode bit map", "BM_DecodeBitMap", "bytes_per_second", 1e-6, "MB/s"},
        {"3. decode nibble pattern", "BM_DecodeNibblePattern", "bytes_per_second", 1e-6, "MB/s"},
        {"4. CRC in memory", "BM_CrcInMemory", "bytes_per_second", 1e-6, "MB/s"},
        {"4. integrity pass, 64 MiB file / plain read of the file", "BM_IntegrityPass", "ratio", 1,
         "", Bound::AT_MOST, INTEGRITY_LIMIT},
        {"4. integrity pass, 64 MiB file", "BM_IntegrityPass", "mb_per_s", 1, "MB/s"},
        {"4. plain read of the 64 MiB file", "BM_IntegrityPass", "read_mb_per_s", 1, "MB/s"},
        {"4. whole run_program_file, 64 MiB file (streamed) / plain read of the file",
         "BM_WholeFile", "ratio", 1, "", Bound::AT_MOST, WHOLE_FILE_LIMIT},
        {"4. whole run_program_file, 64 MiB file (streamed)", "BM_WholeFile", "mb_per_s", 1,
         "MB/s"},
        {"4. whole run_program_file, 32 MiB file held in memory / plain read of the file",
         "BM_WholeFileHeld", "ratio", 1, "", Bound::AT_MOST, WHOLE_FILE_LIMIT},
        {"4. whole run_program_file, 32 MiB file held in memory", "BM_WholeFileHeld", "mb_per_s", 1,
         "MB/s"},
    };
    // Rows print in the order listed above. The exit code becomes 3 when one of the four bounded
    // ratios is above its limit; a ratio equal to its limit still passes.
    return zok::bench::run_with_summary(argc, argv,
                                        "zok_sink_bench: the player on the sink platform", figures);
}

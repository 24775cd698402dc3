// zok_sink_bench: the player on the sink platform, and the figures it gives.
#include "summary.h"

int main(int argc, char** argv) {
    using zok::bench::Bound;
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
        {"4. integrity pass, 64 MiB file", "BM_IntegrityPass", "bytes_per_second", 1e-6, "MB/s",
         Bound::AT_LEAST, 500},
        {"4. whole run_program_file, 64 MiB file", "BM_WholeFile", "bytes_per_second", 1e-6, "MB/s",
         Bound::AT_LEAST, 500},
        {"4. whole run_program_file, 32 MiB file held in memory", "BM_WholeFileHeld",
         "bytes_per_second", 1e-6, "MB/s"},
    };
    return zok::bench::run_with_summary(argc, argv,
                                        "zok_sink_bench: the player on the sink platform", figures);
}

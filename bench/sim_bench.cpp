// SPDX-License-Identifier: Apache-2.0
// zok on the simulated board with the default chain, end to end: the player,
// the GPIO block and the chain model, as zok-sim runs them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_files.h"
#include "board/gpio.h"
#include "core/engine_state.h"
#include "progfile/program_file.h"
#include "sim/chain/chain.h"
#include "sim/sim_board.h"
#include "sim_loop.h"
#include "summary.h"

namespace {

// Sizes both the program file and the bit total below, so the per-bit figures stay right when it
// changes.
constexpr unsigned SCANS = 20;

void BM_SimDefaultChainLongSdr(benchmark::State& state) {
    static const std::string path =
        zok::bench::write_program_file("long-sdr.zok", zok::bench::long_sdr_file(SCANS));
    double bits = 0;
    double target_ms = 0;
    double port_accesses = 0;
    for (auto _ : state) {
        const zok::bench::DefaultChainBoard on_board;
        if (path.empty() || zok::run_program_file(path.c_str()) != zok::RESULT_PASS) {
            state.SkipWithError("the long scans did not pass");
            break;
        }
        bits += double{zok::bench::LONG_SDR_BITS} * SCANS;
        target_ms += on_board.board.target_time_ms();
        port_accesses += static_cast<double>(on_board.board.counters().port_accesses);
    }
    state.counters["scanned_bits_per_s"] = benchmark::Counter(bits, benchmark::Counter::kIsRate);
    state.counters["target_ms_per_s"] = benchmark::Counter(target_ms, benchmark::Counter::kIsRate);
    // The sink benchmark's minimal loop makes ten calls per bit: so must the player.
    state.counters["port_accesses_per_bit"] = port_accesses / bits;
}
BENCHMARK(BM_SimDefaultChainLongSdr)->Unit(benchmark::kMillisecond);

// The whole player on the simulated board against the least loop on the
// same board (the same ten calls per bit with the same TDI data), timed
// alternately so both see the same machine. Zeros: TDI zeros, TDO the
// IDCODEs and then zeros. Random: TDI random, so TDO is random too and the
// expected data follows it. What the player adds per bit is the ratio's
// excess: on random data a branch on the data costs a mispredict a bit.
void BM_PlayerAgainstLoop(benchmark::State& state) {
    const bool random = state.range(0) != 0;
    const std::string path = zok::bench::write_program_file(
        random ? "long-sdr-random.zok" : "long-sdr-zeros.zok",
        random ? zok::bench::long_sdr_random_file(SCANS) : zok::bench::long_sdr_file(SCANS));
    const zok::bench::Bytes tdi = zok::bench::long_sdr_tdi(random);
    using Clock = std::chrono::steady_clock;
    double player_s = 0;
    double loop_s = 0;
    for (auto _ : state) {
        {
            const zok::bench::DefaultChainBoard on_board;
            const auto t0 = Clock::now();
            const bool pass =
                !path.empty() && zok::run_program_file(path.c_str()) == zok::RESULT_PASS;
            player_s += std::chrono::duration<double>(Clock::now() - t0).count();
            if (!pass) {
                state.SkipWithError("the long scans did not pass");
                break;
            }
        }
        loop_s += zok::bench::least_loop_on_board(tdi, SCANS);
    }
    const double bits =
        double{zok::bench::LONG_SDR_BITS} * SCANS * static_cast<double>(state.iterations());
    state.counters["ratio"] = player_s / loop_s;
    state.counters["player_ns_per_bit"] = player_s * 1e9 / bits;
    state.counters["loop_ns_per_bit"] = loop_s * 1e9 / bits;
}
BENCHMARK(BM_PlayerAgainstLoop)->ArgName("random")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return zok::bench::run_with_summary(
        argc, argv, "zok_sim_bench: zok-sim against the default chain",
        {{"6. scanned bits per second, in the benchmark's process", "BM_SimDefaultChainLongSdr",
          "scanned_bits_per_s", 1e-6, "million/s"},
         {"6. simulated target time per second", "BM_SimDefaultChainLongSdr", "target_ms_per_s",
          1e-3, "s/s"},
         {"6. port accesses per scanned bit", "BM_SimDefaultChainLongSdr", "port_accesses_per_bit",
          1, ""},
         {"6. player / the same ten calls a bit on the simulated board, random data",
          "BM_PlayerAgainstLoop/random:1", "ratio", 1, "", zok::bench::Bound::AT_MOST, 1.2},
         {"6. player / the same ten calls a bit on the simulated board, zeros",
          "BM_PlayerAgainstLoop/random:0", "ratio", 1, "", zok::bench::Bound::AT_MOST, 1.2},
         {"6. player on the simulated board, random data", "BM_PlayerAgainstLoop/random:1",
          "player_ns_per_bit", 1, "ns/bit"},
         {"6. the same ten calls a bit on the simulated board, random data",
          "BM_PlayerAgainstLoop/random:1", "loop_ns_per_bit", 1, "ns/bit"}});
}

// SPDX-License-Identifier: Apache-2.0
// zok on the simulated board with the default chain, end to end: the player,
// the GPIO block and the chain model, as zok-sim runs them.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_files.h"
#include "board/gpio.h"
#include "core/engine_state.h"
#include "progfile/program_file.h"
#include "sim/chain/chain.h"
#include "sim/sim_board.h"
#include "summary.h"

namespace {

constexpr unsigned SCANS = 20;

void BM_SimDefaultChainLongSdr(benchmark::State& state) {
    static const std::string path =
        zok::bench::write_program_file("long-sdr.zok", zok::bench::long_sdr_file(SCANS));
    const auto& config = zok::sim::default_chain_config();
    double bits = 0;
    double target_ms = 0;
    double port_accesses = 0;
    for (auto _ : state) {
        zok::sim::Chain chain(config);
        zok::sim::SimBoard board(config.board, &chain);
        zok::sim::install_board(&board);
        zok::engine_reset();
        zok::board_init();
        if (path.empty() || zok::run_program_file(path.c_str()) != zok::RESULT_PASS) {
            state.SkipWithError("the long scans did not pass");
            break;
        }
        bits += double{zok::bench::LONG_SDR_BITS} * SCANS;
        target_ms += board.target_time_ms();
        port_accesses += static_cast<double>(board.counters().port_accesses);
        zok::sim::install_board(nullptr);
    }
    state.counters["scanned_bits_per_s"] = benchmark::Counter(bits, benchmark::Counter::kIsRate);
    state.counters["target_ms_per_s"] = benchmark::Counter(target_ms, benchmark::Counter::kIsRate);
    // The sink benchmark's minimal loop makes ten calls per bit: so must the player.
    state.counters["port_accesses_per_bit"] = port_accesses / bits;
}
BENCHMARK(BM_SimDefaultChainLongSdr)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return zok::bench::run_with_summary(
        argc, argv, "zok_sim_bench: zok-sim against the default chain",
        {{"6. scanned bits per second, in the benchmark's process", "BM_SimDefaultChainLongSdr",
          "scanned_bits_per_s", 1e-6, "million/s"},
         {"6. simulated target time per second", "BM_SimDefaultChainLongSdr", "target_ms_per_s",
          1e-3, "s/s"},
         {"6. port accesses per scanned bit", "BM_SimDefaultChainLongSdr", "port_accesses_per_bit",
          1, ""}});
}

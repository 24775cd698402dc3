// zok on the simulated board with the default chain, end to end: the player,
// the GPIO block and the chain model, as zok-sim runs them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "board/gpio.h"
#include "core/engine_state.h"
#include "progfile/program_file.h"
#include "sim/chain/chain.h"
#include "sim/sim_board.h"
#include "summary.h"
#include "support/program_bytes.h"

namespace {

using zok::test::Bytes;
using zok::test::cat;
using zok::test::number;

constexpr unsigned SCAN_BITS = 65535;
constexpr unsigned SCANS = 20;

// SCANS data register scans of SCAN_BITS bits with TDI, TDO and MASK: after
// the reset every device of the default chain has IDCODE selected, so the
// first 96 bits out are the three IDCODEs and the rest the zeros shifted in.
std::string long_sdr_file() {
    const Bytes tdi((SCAN_BITS + 7) / 8, 0x00);
    Bytes tdo = tdi;
    const Bytes idcodes = zok::test::lsb_first(0x2B3C4D5F3C4D5E6Full, 64);
    std::copy(idcodes.begin(), idcodes.end(), tdo.begin());
    const Bytes cpld = zok::test::lsb_first(0x1A2B3C4D, 32);
    std::copy(cpld.begin(), cpld.end(), tdo.begin() + 8);
    const Bytes mask(tdi.size(), 0xFF);
    // ENDDR IDLE: every scan passes Capture-DR and sees the IDCODEs again.
    Bytes body = cat({{0xF2, 0x02, 0x01, 0x19}, number(SCAN_BITS)});
    for (unsigned k = 0; k < SCANS; ++k) {
        body =
            cat({body, {0x12}, number(SCAN_BITS), {0x13}, tdi, {0x14}, tdo, {0x15}, mask, {0x70}});
    }
    body.push_back(0x7F);
    const Bytes file = zok::test::sealed_file(body);
    const std::string path = "/tmp/zok-bench-long-sdr.zok";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    return path;
}

void BM_SimDefaultChainLongSdr(benchmark::State& state) {
    const std::string path = long_sdr_file();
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
        if (zok::run_program_file(path.c_str()) != zok::RESULT_PASS) {
            state.SkipWithError("the long scans did not pass");
            break;
        }
        bits += double{SCAN_BITS} * SCANS;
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
    using zok::bench::Bound;
    return zok::bench::run_with_summary(
        argc, argv, "zok_sim_bench: zok-sim against the default chain",
        {{"6. scanned bits per second", "BM_SimDefaultChainLongSdr", "scanned_bits_per_s", 1e-6,
          "million/s", Bound::AT_LEAST, 10},
         {"6. simulated target time per second", "BM_SimDefaultChainLongSdr", "target_ms_per_s",
          1e-3, "s/s"},
         {"6. port accesses per scanned bit", "BM_SimDefaultChainLongSdr", "port_accesses_per_bit",
          1, ""}});
}

// SPDX-License-Identifier: Apache-2.0
#include "sim_loop.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include "board/gpio.h"
#include "core/engine_state.h"
#include "sim/chain/chain.h"
#include "sim/sim_board.h"

namespace zok::bench {

namespace {

struct Ports {
    PinAddress tdo = pin_address(ROLE_TDO);
    PinAddress tdi = pin_address(ROLE_TDI);
    PinAddress tck = pin_address(ROLE_TCK);
    PinAddress tms = pin_address(ROLE_TMS);
    std::uint16_t tdo_port = pin_port(tdo, GPIO_READ_BACK);
    std::uint16_t tdi_port = pin_port(tdi, GPIO_OUT_VAL);
    std::uint16_t tck_port = pin_port(tck, GPIO_OUT_VAL);
    std::uint16_t tms_port = pin_port(tms, GPIO_OUT_VAL);

    void cycle() const {
        port_out32(tck_port, tck.set_pattern);
        port_out32(tck_port, tck.set_pattern);
        port_out32(tck_port, tck.clear_pattern);
        port_out32(tck_port, tck.clear_pattern);
        port_out32(tck_port, tck.clear_pattern);
        port_out32(tck_port, tck.clear_pattern);
    }
    // TMS to `level`, then one TCK cycle.
    void step(unsigned level) const {
        const std::uint32_t pattern = level != 0 ? tms.set_pattern : tms.clear_pattern;
        port_out32(tms_port, pattern);
        port_out32(tms_port, pattern);
        cycle();
    }
};

// The scanned bits: the level picks the pattern (the clear pattern is the
// set pattern 16 bits up), so the data gives no branch.
[[gnu::noinline]] std::uint32_t shift_bits(const Ports& p, const Bytes& tdi) {
    std::uint32_t ones = 0;
    const std::uint32_t tdo_shift = 9;  // GPIO 25, bit 9 of the high bank
    for (std::uint32_t i = 0; i < LONG_SDR_BITS; ++i) {
        (void)port_in32(p.tdo_port);
        ones += (port_in32(p.tdo_port) >> tdo_shift) & 1u;
        const unsigned level = (tdi[i / 8u] >> (7u - (i & 7u))) & 1u;
        const std::uint32_t pattern = p.tdi.clear_pattern >> (16u * level);
        port_out32(p.tdi_port, pattern);
        port_out32(p.tdi_port, pattern);
        p.cycle();
    }
    return ones;
}

}  // namespace

double least_loop_on_board(const Bytes& tdi, unsigned scans) {
    const DefaultChainBoard on_board;
    const Ports p;
    const auto t0 = std::chrono::steady_clock::now();
    // Out of Test-Logic-Reset into Run-Test/Idle, then each scan from there.
    p.step(0);
    std::uint32_t ones = 0;
    for (unsigned k = 0; k < scans; ++k) {
        p.step(1);  // Select-DR-Scan
        p.step(0);  // Capture-DR
        p.step(0);  // Shift-DR
        ones += shift_bits(p, tdi);
        p.step(1);  // Exit1-DR
        p.step(1);  // Update-DR
        p.step(0);  // Run-Test/Idle
    }
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ones);
    return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace zok::bench

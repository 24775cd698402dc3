// SPDX-License-Identifier: Apache-2.0
// TCK cycles, their stretch at slow rates, and DELAY waits.
#include "jtag/clock.h"

#include <gtest/gtest.h>

#include "support/sim_fixture.h"
#include "support/trace_decoder.h"

namespace zok::test {
namespace {

using Clock = SimFixture;

TEST_F(Clock, CycleIsStretchedInPinWrites) {
    struct Case {
        std::int16_t khz;
        unsigned count;
    };
    const Case cases[] = {{1000, 1}, {32767, 1}, {900, 1}, {899, 3},  {500, 4},
                          {100, 12}, {10, 102},  {2, 502}, {1, 1002}, {0, 1002}};
    for (const Case& c : cases) {
        engine.tck_frequency = c.khz;
        start_trace();
        pulse_tck();
        const auto lines = parse_trace(trace());
        // count drives high, then 2 x count drives low; two port writes each.
        ASSERT_EQ(lines.size(), 6u * c.count) << c.khz << " kHz";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].address, 0x6100u);
            EXPECT_EQ(lines[i].value, i < 2u * c.count ? 0x00000040u : 0x00400000u) << i;
        }
        EXPECT_EQ(rising_edges(trace()).size(), 1u);
    }
}

TEST_F(Clock, RunClocksGivesCyclesWithTmsLeftAlone) {
    pin_write(ROLE_TMS, 0);
    start_trace();
    run_clocks(0);
    EXPECT_EQ(trace(), "");
    run_clocks(5);
    EXPECT_EQ(tms_levels(rising_edges(trace())), "00000");
    EXPECT_EQ(engine.current_state, RESET);
}

// The milliseconds delay_ms was asked for, read off the simulated time: at
// 500 MHz a wait of m ms costs the PLL read, the counter write, the start
// reading and m * 500 + 1 samples of 1000 cycles.
std::uint32_t waited_ms(sim::SimBoard& board, std::uint16_t operand) {
    const std::uint64_t before = board.counters().cycles_spent;
    wait_delay(operand);
    const std::uint64_t spent = board.counters().cycles_spent - before;
    return static_cast<std::uint32_t>((spent - 4000) / 500000);
}

TEST_F(Clock, DelayOperandsAndTheDelayFactor) {
    struct Case {
        std::uint16_t percent;
        std::uint16_t operand;
        std::uint32_t ms;
    };
    const Case cases[] = {
        {0, 0, 1},
        {0, 999, 1},
        {0, 1000, 1},
        {0, 1999, 1},
        {0, 2000, 2},
        {0, 32767, 32},
        {0, 0x8000, 0},
        {0, 0x8005, 5},
        {25, 0x8000 + 10, 10},
        {99, 5000, 5},
        {100, 0x8000 + 10, 20},
        {250, 3000, 9},
        {199, 0x8001, 2},
        // Products past 65535 ms are waited in whole, not cut to 16 bits.
        {300, 0x8000 + 30000, 120000},
        {200, 0x8000 + 21846, 65538},
        {100, 0x8000 + 32767, 65534},
        {1000, 0xFFFF, 32767u * 11u},
        {0, 0xFFFF, 32767},
    };
    for (const Case& c : cases) {
        engine.delay_percent = c.percent;
        EXPECT_EQ(waited_ms(board(), c.operand), c.ms)
            << "-t " << c.percent << " DELAY 0x" << std::hex << c.operand;
    }
}

}  // namespace
}  // namespace zok::test

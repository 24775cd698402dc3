// SPDX-License-Identifier: Apache-2.0
// The processor time base on the simulated cycle counter.
#include "board/timebase.h"

#include <gtest/gtest.h>

#include "support/sim_fixture.h"
#include "support/trace_decoder.h"

namespace zok::test {
namespace {

using Timebase = SimFixture;

TEST_F(Timebase, CoreClockFromThePllField) {
    struct Case {
        std::uint32_t high;
        std::uint16_t mhz;
    };
    // Fields 0 to 3 and 18 to 31 name no clock: the fastest one is assumed.
    const Case cases[] = {{0x08, 166}, {0x1C, 500}, {0x23, 600}, {0x0A, 200}, {0x21, 566},
                          {0x01, 600}, {0x00, 600}, {0x06, 600}, {0x24, 600}, {0x3E, 600}};
    for (const Case& c : cases) {
        board().msr_write(MSR_PLL_CONFIG, 0xFFFFFFFF, c.high);
        EXPECT_EQ(cpu_mhz(), c.mhz) << std::hex << c.high;
    }
}

// Samples of the counter after the start reading, each 1000 cycles after
// the last (the cost of one MSR read).
std::size_t counter_reads(const std::string& trace) {
    std::size_t reads = 0;
    for (const TraceLine& line : parse_trace(trace)) {
        if (line.kind == "MR" && line.address == MSR_CYCLE_COUNTER) ++reads;
    }
    return reads;
}

TEST_F(Timebase, WaitEndsAtTheFirstSampleStrictlyPastTheRequest) {
    struct Case {
        std::uint32_t pll_high;
        std::uint16_t ms;
        std::size_t reads;  // start reading plus samples
    };
    const Case cases[] = {
        {0x1C, 0, 2},    // 500 MHz: the first sample that differs ends it
        {0x1C, 1, 502},  // 500000 ticks: the sample exactly there does not end it
        {0x1C, 3, 1502},
        {0x08, 1, 168},  // 166 MHz: 166000 ticks, the 167th sample passes
    };
    for (const Case& c : cases) {
        board().msr_write(MSR_PLL_CONFIG, 0, c.pll_high);
        start_trace();
        delay_ms(c.ms);
        const std::string t = trace();
        const auto lines = parse_trace(t);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0].kind, "MR");
        EXPECT_EQ(lines[0].address, MSR_PLL_CONFIG);
        EXPECT_EQ(lines[1].kind, "MW");
        EXPECT_EQ(lines[1].address, MSR_CYCLE_COUNTER);
        EXPECT_EQ(lines[1].value, 0u);
        EXPECT_EQ(counter_reads(t), c.reads) << c.ms << " ms";
    }
}

TEST_F(Timebase, LongestWaitEndsAndIsExact) {
    // 65535 ms at 166 MHz is beyond 2^32 ticks; the whole counter measures it.
    board().msr_write(MSR_PLL_CONFIG, 0, 0x08);
    const std::uint64_t before = board().counters().cycles_spent;
    delay_ms(65535);
    const double waited_ms =
        static_cast<double>(board().counters().cycles_spent - before) / 166000.0;
    EXPECT_GT(waited_ms, 65535.0);
    EXPECT_LT(waited_ms, 65535.05);  // a few samples past the request
}

}  // namespace
}  // namespace zok::test

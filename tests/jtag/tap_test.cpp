// SPDX-License-Identifier: Apache-2.0
// TAP walks as the chain sees them: the TMS level at each rising TCK edge.
#include "jtag/tap.h"

#include <gtest/gtest.h>

#include <string>

#include "board/gpio.h"
#include "support/sim_fixture.h"
#include "support/trace_decoder.h"

namespace zok::test {
namespace {

// Runs TAP walks on the simulated board and reads them back from the port trace. The helper sets
// the engine's current state by hand before asking for a walk, so the tests see what is sent from
// the state the engine believes it is in. Walks are compared with the transition table, with a
// separate state graph and with fixed strings. The remaining tests look at the pin writes around a
// walk and at the counter reads of the wait after a reset.
class Tap : public SimFixture {
  protected:
    std::string walk(TapState from, TapState to) {
        engine.current_state = from;
        start_trace();
        tap_goto(to);
        return tms_levels(rising_edges(trace()));
    }
};

// The top bit of pattern is the first clock: 0xA0 with 4 clocks gives "1010". The shift allows for
// at most 8 clocks.
std::string levels_of(std::uint8_t pattern, std::uint8_t clocks) {
    std::string out;
    for (int i = 0; i < clocks; ++i)
        out += ((pattern >> (7 - i)) & 1) != 0 ? '1' : '0';
    return out;
}

TEST_F(Tap, TablePairsReplayTheirPatterns) {
    for (const Transition& t : transition_table) {
        if (t.from == t.to && t.from != RESET) continue;  // never selected
        EXPECT_EQ(walk(t.from, t.to), levels_of(t.pattern, t.clocks))
            << int{t.from} << " -> " << int{t.to};
        EXPECT_EQ(engine.current_state, t.to);
    }
}

// The IEEE 1149.1 controller, written out once more to check where a walk
// really ends.
enum S { TLR, RTI, SDR, CDR, SHDR, E1DR, PDR, E2DR, UDR, SIR, CIR, SHIR, E1IR, PIR, E2IR, UIR };
// The row is the present state, in the order of the enum, and the column is the TMS level: RTI
// stays in RTI on 0 and goes to SDR on 1.
constexpr S graph[16][2] = {{RTI, TLR},   {RTI, SDR},  {CDR, SIR},   {SHDR, E1DR},
                            {SHDR, E1DR}, {PDR, UDR},  {PDR, E2DR},  {SHDR, UDR},
                            {RTI, SDR},   {CIR, TLR},  {SHIR, E1IR}, {SHIR, E1IR},
                            {PIR, UIR},   {PIR, E2IR}, {SHIR, UIR},  {RTI, SDR}};
// Indexed by the numeric value of TapState, so the order here must follow that enum.
constexpr S named[7] = {TLR, RTI, PIR, PDR, SHIR, SHDR, CDR};

TEST_F(Tap, EveryWalkEndsInItsTarget) {
    for (std::uint8_t from = 0; from < 7; ++from) {
        for (std::uint8_t to = 0; to < 7; ++to) {
            // A walk to the same state is empty, except for RESET, which is clocked again.
            if (from == to && to != RESET) continue;
            const std::string tms = walk(static_cast<TapState>(from), static_cast<TapState>(to));
            S state = named[from];
            // Follows the recorded levels through the graph, so a wrong table pattern is caught
            // even though the engine's own state would still name the target.
            for (char level : tms)
                state = graph[state][level == '1' ? 1 : 0];
            EXPECT_EQ(state, named[to]) << int{from} << " -> " << int{to} << " by " << tms;
            EXPECT_EQ(engine.current_state, to);
        }
    }
}

// The expected strings can be traced in the graph above: IDLE to DRSHIFT is 1 to SDR, 0 to CDR and
// 0 to SHDR, hence "100".
TEST_F(Tap, PairsOutsideTheTableTakeTheShortestSmallestWalk) {
    struct Case {
        TapState from;
        TapState to;
        const char* tms;
    };
    const Case cases[] = {
        {IRSHIFT, RESET, "11111"},    {DRSHIFT, RESET, "11111"},    {DRCAPTURE, RESET, "11111"},
        {IDLE, IRSHIFT, "1100"},      {IDLE, DRSHIFT, "100"},       {RESET, DRSHIFT, "0100"},
        {RESET, IRSHIFT, "01100"},    {DRCAPTURE, DRSHIFT, "0"},    {DRCAPTURE, IDLE, "110"},
        {IRSHIFT, DRSHIFT, "11100"},  {DRSHIFT, IRSHIFT, "111100"}, {IRSHIFT, DRPAUSE, "111010"},
        {DRSHIFT, DRCAPTURE, "1110"}, {RESET, DRCAPTURE, "010"},    {IRPAUSE, IRPAUSE, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk(c.from, c.to), c.tms) << int{c.from} << " -> " << int{c.to};
    }
}

TEST_F(Tap, SameStateDoesNothingExceptReset) {
    // Both lines start high, and the trace starts afterwards, so an unwanted write that lowers
    // them at the end of an empty walk would show up.
    pin_write(ROLE_TDI, 1);
    pin_write(ROLE_TMS, 1);
    engine.current_state = IDLE;
    start_trace();
    tap_goto(IDLE);
    EXPECT_EQ(trace(), "");

    engine.current_state = RESET;
    start_trace();
    tap_reset();
    const std::string t = trace();
    EXPECT_EQ(tms_levels(rising_edges(t)), "111111");
    EXPECT_EQ(engine.current_state, RESET);
    // After the walk: TDI low, then TMS low, two writes each.
    const auto lines = parse_trace(t);
    // Keeps the index in tail from wrapping below zero when the trace is shorter than four lines.
    ASSERT_GE(lines.size(), 4u);
    const auto tail = [&](std::size_t k) { return lines[lines.size() - 4 + k]; };
    // Each level is written twice, so the four lines are a TDI pair and a TMS pair; one address
    // and one value are checked from each.
    EXPECT_EQ(tail(0).address, 0x6180u);
    EXPECT_EQ(tail(1).value, 0x08000000u);
    EXPECT_EQ(tail(2).address, 0x6100u);
    EXPECT_EQ(tail(3).value, 0x00200000u);
}

TEST_F(Tap, TmsChangesOnlyWhileTckIsLowAndTdiWaitsForTheEnd) {
    engine.current_state = IRPAUSE;
    start_trace();
    pin_write(ROLE_TDI, 1);
    // Kept as a prefix for the full comparison below, because the trace goes on growing from the
    // same start.
    const std::string tdi_high = trace();
    tap_goto(IRSHIFT);
    // One TCK pulse: two writes raise the line and four lower it. The value that lowers a line is
    // the one that raises it, shifted left by 16 bits.
    const std::string cycle =
        "PO 6100 00000040\nPO 6100 00000040\n" + std::string(
                                                     "PO 6100 00400000\nPO 6100 00400000\n"
                                                     "PO 6100 00400000\nPO 6100 00400000\n");
    // The walk is "10". Each TMS level is written before its pulse, while TCK is still low, and
    // TDI is lowered only after the second pulse.
    EXPECT_EQ(trace(),
              tdi_high + "PO 6100 00000020\nPO 6100 00000020\n" + cycle +  // TMS 1
                  "PO 6100 00200000\nPO 6100 00200000\n" + cycle +         // TMS 0
                  "PO 6180 08000000\nPO 6180 08000000\n"                   // TDI low
                  "PO 6100 00200000\nPO 6100 00200000\n");                 // TMS low
    EXPECT_TRUE(rising_edges(trace()).front().tdi) << "the walk clocks the level left on TDI";
}

// The percentage is added to the base time: 0 gives one millisecond and 502 reads, 100 gives two
// milliseconds and 1002 reads.
TEST_F(Tap, ResetAndWaitPausesOneMillisecondTimesTheFactor) {
    for (std::uint16_t percent : {std::uint16_t{0}, std::uint16_t{100}}) {
        engine.delay_percent = percent;
        engine.current_state = DRPAUSE;
        start_trace();
        tap_reset_and_wait();
        const std::string t = trace();
        EXPECT_EQ(tms_levels(rising_edges(t)), "11111");
        std::size_t counter_reads = 0;
        for (const TraceLine& line : parse_trace(t)) {
            // Only reads are counted, so a write to the same address does not disturb the total.
            if (line.kind == "MR" && line.address == 0x00001910) ++counter_reads;
        }
        // 500 MHz, 1000 cycles a sample: 500 samples a millisecond, plus the
        // start reading and the sample that passes.
        EXPECT_EQ(counter_reads, (percent == 0 ? 500u : 1000u) + 2u) << percent;
    }
}

}  // namespace
}  // namespace zok::test

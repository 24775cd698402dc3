// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>

#include "jtag_driver.h"
#include "sim/chain/chain.h"

namespace zok::sim {
namespace {

using S = TapState;

// One row of the expected state table: a state, its printed name and the state that follows a
// clock with TMS low or high. Both tests below use these rows, one directly and one to find paths.
struct Transition {
    TapState state;
    const char* name;
    TapState on_tms_low;
    TapState on_tms_high;
};

// The IEEE 1149.1 state diagram.
constexpr Transition kDiagram[] = {
    {S::TestLogicReset, "Test-Logic-Reset", S::RunTestIdle, S::TestLogicReset},
    {S::RunTestIdle, "Run-Test/Idle", S::RunTestIdle, S::SelectDrScan},
    {S::SelectDrScan, "Select-DR-Scan", S::CaptureDr, S::SelectIrScan},
    {S::CaptureDr, "Capture-DR", S::ShiftDr, S::Exit1Dr},
    {S::ShiftDr, "Shift-DR", S::ShiftDr, S::Exit1Dr},
    {S::Exit1Dr, "Exit1-DR", S::PauseDr, S::UpdateDr},
    {S::PauseDr, "Pause-DR", S::PauseDr, S::Exit2Dr},
    {S::Exit2Dr, "Exit2-DR", S::ShiftDr, S::UpdateDr},
    {S::UpdateDr, "Update-DR", S::RunTestIdle, S::SelectDrScan},
    {S::SelectIrScan, "Select-IR-Scan", S::CaptureIr, S::TestLogicReset},
    {S::CaptureIr, "Capture-IR", S::ShiftIr, S::Exit1Ir},
    {S::ShiftIr, "Shift-IR", S::ShiftIr, S::Exit1Ir},
    {S::Exit1Ir, "Exit1-IR", S::PauseIr, S::UpdateIr},
    {S::PauseIr, "Pause-IR", S::PauseIr, S::Exit2Ir},
    {S::Exit2Ir, "Exit2-IR", S::ShiftIr, S::UpdateIr},
    {S::UpdateIr, "Update-IR", S::RunTestIdle, S::SelectDrScan},
};
// A row added or dropped without a matching change of kTapStateCount stops the build.
static_assert(std::size(kDiagram) == kTapStateCount);

TEST(TapController, FollowsTheStateDiagram) {
    for (const Transition& t : kDiagram) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(tap_state_name(t.state), t.name);
        EXPECT_EQ(tap_next_state(t.state, false), t.on_tms_low);
        EXPECT_EQ(tap_next_state(t.state, true), t.on_tms_high);
    }
}

// Shortest TMS sequence from Run-Test/Idle to every state, found on the
// diagram above rather than on the code under test.
std::map<TapState, std::string> paths_from_idle() {
    std::map<TapState, std::string> paths{{S::RunTestIdle, ""}};
    std::deque<TapState> todo{S::RunTestIdle};
    while (!todo.empty()) {
        const TapState from = todo.front();
        todo.pop_front();
        for (const Transition& t : kDiagram) {
            if (t.state != from) continue;
            for (auto [tms, to] : {std::pair{'0', t.on_tms_low}, std::pair{'1', t.on_tms_high}}) {
                // Only the first path to a state is inserted, and the queue visits states by
                // distance, so that path is a shortest one. Known states are not queued again,
                // which ends the search despite loops such as Pause-DR to itself. Update-IR, for
                // example, gets "11011".
                if (paths.emplace(to, paths[from] + tms).second) todo.push_back(to);
            }
        }
    }
    return paths;
}

TEST(TapController, FiveTmsHighClocksResetFromEveryState) {
    const auto paths = paths_from_idle();
    // Each state must have been reached, or the loop below would silently leave some out.
    ASSERT_EQ(paths.size(), static_cast<std::size_t>(kTapStateCount));
    for (const auto& [target, path] : paths) {
        SCOPED_TRACE(std::string(tap_state_name(target)));
        // Two devices: one resets to IDCODE, one (without idcode) to BYPASS.
        Chain chain({{.name = "id",
                      .ir_length = 4,
                      .idcode = 0x11,
                      .instructions = {{"IDCODE", {0x1}}, {"USERCODE", {0x2}}}},
                     {.name = "plain", .ir_length = 3, .instructions = {{"USERCODE", {0x2}}}}});
        testing::Driver jtag(chain);
        jtag.reset_to_idle();
        // The device nearest TDO takes the first bits: 0x2 | 0x2 << 3 is 0x12, whose low three
        // bits 010 go to "plain" and upper four 0010 to "id". Loading USERCODE gives the reset an
        // instruction to replace.
        jtag.scan_ir(testing::bits_of(0x2 | 0x2 << 3, 7));  // USERCODE in both
        ASSERT_EQ(chain.instruction_name(0), "USERCODE");
        ASSERT_EQ(chain.instruction_name(1), "USERCODE");

        // The scan ended in Run-Test/Idle, where the paths start.
        jtag.clocks(path);
        ASSERT_EQ(chain.state(0), target);
        ASSERT_EQ(chain.state(1), target);
        // Five are needed from Shift-DR: Exit1-DR, Update-DR, Select-DR-Scan, Select-IR-Scan,
        // Test-Logic-Reset. Nearer states get there sooner and stay.
        jtag.clocks("11111");
        EXPECT_EQ(chain.state(0), S::TestLogicReset);
        EXPECT_EQ(chain.state(1), S::TestLogicReset);
        EXPECT_EQ(chain.instruction_name(0), "IDCODE");
        EXPECT_EQ(chain.instruction_opcode(0), 0x1U);
        EXPECT_EQ(chain.instruction_name(1), "BYPASS");
        // "plain" lists no BYPASS opcode, so the expected value is all ones over its 3 bits.
        EXPECT_EQ(chain.instruction_opcode(1), 0x7U);
    }
}

}  // namespace
}  // namespace zok::sim

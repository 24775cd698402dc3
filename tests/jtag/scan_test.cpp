// SPDX-License-Identifier: Apache-2.0
// Scans as the chain sees them: the TMS and TDI levels at each rising TCK
// edge, decoded from the board's port trace.
#include "jtag/scan.h"

#include <gtest/gtest.h>

#include <string>

#include "core/opcodes.h"
#include "support/program_builder.h"
#include "support/sim_fixture.h"
#include "support/slow_device.h"
#include "support/trace_decoder.h"

namespace zok::test {
namespace {

class Scan : public SimFixture {
  protected:
    // Runs an UNCOMPRESSED body (ENDFILE appended) with the trace on.
    ResultCode run(const Bytes& opcodes) {
        start_trace();
        return dispatch_bytes(cat({{0xF2}, opcodes, {ENDFILE}}));
    }
    std::string tms() { return tms_levels(rising_edges(trace())); }
    std::string tdi() { return tdi_levels(rising_edges(trace())); }
    std::size_t waits() {
        std::size_t n = 0;
        for (const TraceLine& line : parse_trace(trace())) {
            if (line.kind == "MW" && line.address == 0x1910) ++n;
        }
        return n;
    }
};

Bytes sdr(std::uint16_t bits, const Bytes& operands) {
    return cat({{SDR}, number(bits), operands, {ENDDATA}});
}

TEST_F(Scan, DrScanWalksInShiftsAndWalksOut) {
    engine.current_state = IDLE;
    engine.end_dr_state = IDLE;
    ASSERT_EQ(run(sdr(8, {TDI, 0xA5})), RESULT_PASS);
    // IDLE -> DRPAUSE, DRPAUSE -> DRSHIFT, seven clocked bits, then the exit
    // walk whose first clock shifts the eighth.
    EXPECT_EQ(tms(),
              "1010"
              "10"
              "0000000"
              "110");
    EXPECT_EQ(tdi().substr(6, 8), "10100101");
    EXPECT_EQ(engine.current_state, IDLE);
    EXPECT_EQ(engine.tdo_buffer.data[0], 0xA5);  // the copy after every DR scan
}

TEST_F(Scan, IrScanUsesTheIrWalksAndMakesNoCopy) {
    engine.current_state = IDLE;
    engine.end_ir_state = IDLE;
    ASSERT_EQ(run({SDR, 0x08, TDI, 0x11, ENDDATA, SIR, 0x04, TDI, 0x50, ENDDATA}), RESULT_PASS);
    const std::string all = tms();
    EXPECT_EQ(all.substr(all.size() - 13),
              "11010"
              "10"
              "000"
              "110");                                      // IDLE -> IRPAUSE -> IRSHIFT
    EXPECT_EQ(tdi().substr(tdi().size() - 6, 4), "0101");  // three clocked, one on the exit
    EXPECT_EQ(engine.tdo_buffer.data[0], 0x11);
}

TEST_F(Scan, HeaderBitsAreAllClockedBeforeTheData) {
    engine.current_state = DRPAUSE;
    engine.end_dr_state = DRPAUSE;
    ASSERT_EQ(run(cat({{HDR, 0x03, 0x00, 0xA0, ENDDATA}, sdr(2, {TDI, 0x40})})), RESULT_PASS);
    // DRPAUSE -> DRSHIFT, three header clocks (1 0 1), one data clock, exit.
    EXPECT_EQ(tms(),
              "10"
              "000"
              "0"
              "10");
    EXPECT_EQ(tdi().substr(2, 5),
              "101"
              "0"
              "1");
}

TEST_F(Scan, TrailerBitsFollowAndTheExitClocksTheLast) {
    engine.current_state = DRPAUSE;
    engine.end_dr_state = DRPAUSE;
    ASSERT_EQ(run(cat({{TDR, 0x02, 0x00, 0x80, ENDDATA}, sdr(2, {TDI, 0x40})})), RESULT_PASS);
    // One data clock, one for the last data bit, one for the first trailer
    // bit, and the exit walk's first clock for the second.
    EXPECT_EQ(tms(),
              "10"
              "0"
              "0"
              "0"
              "10");
    EXPECT_EQ(tdi().substr(2, 4),
              "0"
              "1"
              "1"
              "0");
}

TEST_F(Scan, CascadedScansShareOneEntryAndOneExit) {
    engine.current_state = DRPAUSE;
    engine.end_dr_state = DRPAUSE;
    const Bytes pad = {HDR, 0x01, 0x00, 0x80, ENDDATA, TDR, 0x01, 0x00, 0x00, ENDDATA};
    ASSERT_EQ(run(cat({pad,
                       {SETFLAGS, FLOW_CASCADE},
                       sdr(2, {TDI, 0x80}),
                       sdr(2, {TDI, 0x40}),
                       {CLEARFLAGS, FLOW_CASCADE},
                       sdr(2, {TDI, 0xC0})})),
              RESULT_PASS);
    // Entry, header bit, 2 + 2 clocked data bits, 1 + 1 for the last scan,
    // the trailer bit on the exit walk's first clock.
    EXPECT_EQ(tms(),
              "10"
              "0"
              "00"
              "00"
              "0"
              "0"
              "10");
    EXPECT_EQ(tdi().substr(2, 8),
              "1"
              "10"
              "01"
              "1"
              "1"
              "0");
    EXPECT_EQ(engine.current_state, DRPAUSE);
}

TEST_F(Scan, AScanInShiftDrContinuesWithoutWalkOrHeader) {
    engine.current_state = DRSHIFT;
    engine.end_dr_state = DRPAUSE;
    ASSERT_EQ(run(cat({{HDR, 0x01, 0x00, 0x80, ENDDATA}, sdr(3, {TDI, 0x00, TDO, 0x00})})),
              RESULT_PASS);
    EXPECT_EQ(tms(),
              "00"
              "10");
}

TEST_F(Scan, CascadedIrAndDrScansFromOtherStates) {
    engine.current_state = IDLE;
    engine.flow_flags = FLOW_CASCADE;
    ASSERT_EQ(run(cat({{HDR, 0x01, 0x00, 0x80, ENDDATA}, sdr(1, {TDI, 0x00})})), RESULT_PASS);
    EXPECT_EQ(tms(),
              "100"
              "0");  // straight to Shift-DR, no header from Run-Test/Idle
    engine.current_state = IRPAUSE;
    ASSERT_EQ(run({SIR, 0x01, TDI, 0x00, ENDDATA}), RESULT_PASS);
    EXPECT_EQ(tms(),
              "10"
              "0");
    EXPECT_EQ(engine.current_state, IRSHIFT);
}

TEST_F(Scan, MalformedOperandsLeaveTheTapInTheShiftState) {
    engine.current_state = IDLE;
    EXPECT_EQ(run({SDR, 0x08, TDI, 0x00, SDR_CHAINED}), RESULT_FILE_ERROR);
    EXPECT_EQ(engine.current_state, DRSHIFT);
    EXPECT_EQ(tms(),
              "1010"
              "10");
}

TEST_F(Scan, ReadModifyWriteShiftsTwoPassesWithoutUpdate) {
    // On the empty chain TDO is the TDI line; the first bit read is the low
    // level the entry walk left there.
    engine.current_state = DRPAUSE;
    engine.end_dr_state = DRPAUSE;
    ASSERT_EQ(run(sdr(4, {TDI, 0xF0, RMASK, 0x30})), RESULT_PASS);
    // Pass one: 3 clocks, then DRSHIFT -> DRPAUSE -> DRSHIFT (no Update-DR),
    // pass two: 3 clocks, exit.
    EXPECT_EQ(tms(),
              "10"
              "000"
              "10"
              "10"
              "000"
              "10");
    // Captured 0 1 (TDI delayed by one), then TDI's 1 1 where RMASK is set.
    EXPECT_EQ(engine.tdi_buffer.data[0] & 0xF0, 0x70);
    EXPECT_EQ(engine.tdo_buffer.data[0] & 0xF0, 0x70);
    EXPECT_EQ(tdi().substr(9, 4), "0111");  // the merged data in pass two
}

TEST_F(Scan, RetriesCaptureAfreshUntilTheCompareMatches) {
    struct Case {
        std::uint8_t retry_mode;
        int failures;
        ResultCode result;
        int compares;
    };
    const Case cases[] = {
        {1, 1, RESULT_VERIFY_FAIL, 1}, {3, 0, RESULT_PASS, 1},   {3, 1, RESULT_PASS, 2},
        {3, 5, RESULT_PASS, 6},        {3, 30, RESULT_PASS, 31}, {3, 31, RESULT_VERIFY_FAIL, 31},
        {2, 3, RESULT_VERIFY_FAIL, 1},
    };
    for (const Case& c : cases) {
        SlowDevice device(c.failures);
        make_board(sim::BoardConfig{}, &device);
        engine.current_state = RESET;
        engine.end_dr_state = IDLE;
        engine.retry_mode = c.retry_mode;
        EXPECT_EQ(run(sdr(8, {TDI, 0x00, TDO, 0x00})), c.result) << c.failures;
        EXPECT_EQ(device.captures, c.compares) << c.failures;
        EXPECT_EQ(waits(), static_cast<std::size_t>(c.compares - 1)) << c.failures;
        EXPECT_EQ(engine.current_state, IDLE);
    }
}

TEST_F(Scan, EachRetryWalksOutWaitsAndEntersWithItsHeader) {
    SlowDevice device(1);
    make_board(sim::BoardConfig{}, &device);
    engine.end_dr_state = DRPAUSE;
    engine.retry_mode = 3;
    ASSERT_EQ(run(cat({{HDR, 0x01, 0x00, 0x00, ENDDATA, TDR, 0x01, 0x00, 0x00, ENDDATA},
                       sdr(2, {TDI, 0x00, TDO, 0x00})})),
              RESULT_PASS);
    const std::string enter =
        "10"
        "0";                          // to DRSHIFT, one header clock
    const std::string compare = "0";  // one clocked data bit
    const std::string leave =
        "0"
        "10";  // last data bit, trailer bit on the walk to DRPAUSE
    EXPECT_EQ(tms(), "01010" + enter + compare + leave +             // first compare fails
                         "110" + "1010" + enter + compare + leave);  // IDLE, wait, again
}

}  // namespace
}  // namespace zok::test

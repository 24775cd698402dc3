// SPDX-License-Identifier: Apache-2.0
// The opcode loop: leading body byte, results, and the opcodes it carries
// out itself.
#include "interp/dispatcher.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/opcodes.h"
#include "support/program_builder.h"
#include "support/sim_fixture.h"
#include "support/trace_decoder.h"

namespace zok::test {
namespace {

using Dispatcher = SimFixture;

// Feeds hand-built opcode bodies to the dispatcher and compares the result code and what they
// leave in the shared `engine`. Most bodies sit in a table, and one parameterized test dispatches
// each and then runs its check, which reads the live engine and not a copy. Checks for refused
// operands rely on the values the engine starts with, such as DRPAUSE, IRPAUSE and RESET. The
// tests after the table need more than one check can see: printed text, a failing allocator, or
// the TMS levels clocked out, for which the trace must be started before the dispatch.
struct BodyCase {
    const char* label;
    Bytes body;
    ResultCode result;
    std::function<void()> check;  // what the body left in the engine state
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one SimFixture already has.
class DispatcherBodies : public SimFixture, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(DispatcherBodies, ResultAndState) {
    const BodyCase& c = GetParam();
    // Set before the dispatch because SHL and SHR multiply their step by it; with 1 here, a
    // missing multiplication would go unnoticed.
    engine.repeat_index = 3;  // as in pass 3 of a repeat block
    EXPECT_EQ(dispatch_bytes(c.body), c.result);
    // A row with nullptr gives an empty std::function, and calling that would throw.
    if (c.check) c.check();
}

// Takes the operand in Hz and the expected engine value. The remainder is dropped (2500 gives 2,
// 999 gives 0), and a value too large for 16 signed bits is held at the top: 40000000 would be
// 40000 and becomes 32767. The 1500 Hz row expects 1000, not the quotient 1.
const auto frequency_case = [](const char* label, std::uint32_t hz, std::int16_t khz) {
    // khz is captured by value because the check runs long after this function has returned.
    return BodyCase{label, cat({{0xF2, FREQUENCY}, number(hz), {ENDFILE}}), RESULT_PASS,
                    [khz] { EXPECT_EQ(engine.tck_frequency, khz); }};
};

// A body opens with 0xF2 or 0xF1 and must reach ENDFILE (0x7F) or ENDBLOCK; running out of bytes
// first is a file error. The ENDBLOCK row holds no 0x7F, so its pass shows that ENDBLOCK alone
// ended the body. SCANSIZE keeps the low 16 bits: 65536 + 5 gives 5. Clearing 0x01 from 0x8203
// leaves 0x8202. RETRYMODE operands 0 and 4 leave the mode at 1 and do not fail the body.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherBodies,
    ::testing::Values(BodyCase{"Uncompressed",
                               {0xF2, 0x7F},
                               RESULT_PASS,
                               [] { EXPECT_EQ(engine.scan_flags & SCAN_COMPRESSED, 0); }},
                      BodyCase{"Compressed",
                               {0xF1, 0x7F},
                               RESULT_PASS,
                               [] { EXPECT_NE(engine.scan_flags & SCAN_COMPRESSED, 0); }},
                      BodyCase{"BadLeadingByte", {0xF3, 0x7F}, RESULT_FILE_ERROR, nullptr},
                      BodyCase{"BodyEndsAfterLeadingByte", {0xF2}, RESULT_FILE_ERROR, nullptr},
                      BodyCase{"NoEndfile", {0xF2, 0x05}, RESULT_FILE_ERROR, nullptr},
                      BodyCase{"EmptyCodes", {0xF2, 0x05, 0x0A, 0x7F}, RESULT_PASS, nullptr},
                      BodyCase{
                          "OperandCodeIsNoOpcode", {0xF2, TDI, 0x7F}, RESULT_FILE_ERROR, nullptr},
                      BodyCase{"UnknownOpcode", {0xF2, 0x01, 0x7F}, RESULT_FILE_ERROR, nullptr},
                      BodyCase{"EndblockEndsTheFile", {0xF2, ENDBLOCK, 0x13}, RESULT_PASS, nullptr},
                      frequency_case("Frequency1MHz", 1000000, 1000),
                      frequency_case("Frequency1500Hz", 1500, 1000),
                      frequency_case("Frequency2500Hz", 2500, 2),
                      frequency_case("Frequency25MHz", 25000000, 25000),
                      frequency_case("FrequencyBelow1kHz", 999, 0),
                      frequency_case("FrequencyAboveRangeHolds", 40000000, 32767),
                      frequency_case("FrequencyLargest", 0xFFFFFFFF, 32767),
                      BodyCase{"EndStates",
                               {0xF2, ENDDR, IDLE, ENDIR, DRPAUSE, 0x7F},
                               RESULT_PASS,
                               [] {
                                   EXPECT_EQ(engine.end_dr_state, IDLE);
                                   // The end state after an IR scan may be a DR state; the operand
                                   // is not limited to the IR side.
                                   EXPECT_EQ(engine.end_ir_state, DRPAUSE);
                               }},
                      BodyCase{"EndStateOutOfRange",
                               {0xF2, ENDIR, 0x07, 0x7F},
                               RESULT_FILE_ERROR,
                               [] { EXPECT_EQ(engine.end_ir_state, IRPAUSE); }},
                      BodyCase{"EndStateOnes",
                               {0xF2, ENDDR, 0xFF, 0x7F},
                               RESULT_FILE_ERROR,
                               [] { EXPECT_EQ(engine.end_dr_state, DRPAUSE); }},
                      BodyCase{"StateOutOfRange",
                               {0xF2, STATE, 0x09, 0x7F},
                               RESULT_FILE_ERROR,
                               [] { EXPECT_EQ(engine.current_state, RESET); }},
                      BodyCase{"ScanSize", cat({{0xF2, SCANSIZE}, number(300), {0x7F}}),
                               RESULT_PASS, [] { EXPECT_EQ(engine.buffer_bits, 300); }},
                      BodyCase{"ScanSizeKeepsSixteenBits",
                               cat({{0xF2, SCANSIZE}, number(65536 + 5), {0x7F}}), RESULT_PASS,
                               [] { EXPECT_EQ(engine.buffer_bits, 5); }},
                      BodyCase{"ShlStepTimesPass",
                               {0xF2, SHL, 0x02, 0x7F},
                               RESULT_PASS,
                               [] {
                                   // Step 2 times pass 3.
                                   EXPECT_EQ(engine.shift_count, 6);
                                   EXPECT_EQ(engine.flow_flags, FLOW_PENDING_SHL);
                               }},
                      BodyCase{"ShrNegativeStep",
                               {0xF2, SHR, 0xFF, 0x7F},
                               RESULT_PASS,
                               [] {
                                   // The step byte is signed: 0xFF is -1, times pass 3 is -3,
                                   // which is 0xFFFD in 16 bits.
                                   EXPECT_EQ(engine.shift_count, 0xFFFD);
                                   EXPECT_EQ(engine.flow_flags, FLOW_PENDING_SHR);
                               }},
                      BodyCase{"LaterShiftSetsTheSharedCount",
                               {0xF2, SHL, 0x02, SHR, 0x01, 0x7F},
                               RESULT_PASS,
                               [] {
                                   // SHL first stores 2 * 3 = 6, then SHR overwrites it with 1 * 3
                                   // = 3. The count is shared, but the two pending flags are
                                   // separate, so both stay set.
                                   EXPECT_EQ(engine.shift_count, 3);
                                   EXPECT_EQ(engine.flow_flags,
                                             FLOW_PENDING_SHL | FLOW_PENDING_SHR);
                               }},
                      BodyCase{"SetAndClearFlags",
                               cat({{0xF2, SETFLAGS}, number(0x8203), {CLEARFLAGS, 0x01, 0x7F}}),
                               RESULT_PASS, [] { EXPECT_EQ(engine.flow_flags, 0x8202); }},
                      BodyCase{"UsercodeCheck",
                               {0xF2, UCODECHECK, 0x7F},
                               RESULT_PASS,
                               [] { EXPECT_EQ(engine.flow_flags, FLOW_UCODE_CHECK); }},
                      BodyCase{"Blocksize",
                               {0xF2, BLOCKSIZE, 0x60, 0x0A, 0x7F},
                               RESULT_PASS,
                               [] {
                                   EXPECT_EQ(engine.block_size, 10);
                                   // The capacity is not the block size: 10 is asked for and the
                                   // buffer holds 12.
                                   EXPECT_EQ(engine.block_buffer.capacity, 12u);
                               }},
                      BodyCase{"BlocksizeBadSubcode",
                               {0xF2, BLOCKSIZE, 0x61, 0x0A, 0x7F},
                               RESULT_FILE_ERROR,
                               [] { EXPECT_EQ(engine.block_buffer.data, nullptr); }},
                      BodyCase{"RetryModeThree",
                               {0xF2, RETRYMODE, 0x03, 0x7F},
                               RESULT_PASS,
                               [] { EXPECT_EQ(engine.retry_mode, 3); }},
                      BodyCase{"RetryModeOutOfRange",
                               {0xF2, RETRYMODE, 0x00, RETRYMODE, 0x04, 0x7F},
                               RESULT_PASS,
                               [] { EXPECT_EQ(engine.retry_mode, 1); }},
                      BodyCase{"CommentSkipsItsBytes",
                               {0xF2, COMMENT, 0x04, 0x13, 0x14, 0xFF, 0x00, 0x7F},
                               RESULT_PASS,
                               nullptr},
                      BodyCase{"DiffPairs",
                               {0xF2, DIFFPAIRS, 0x02, 10, 11, 20, 21, 0x7F},
                               RESULT_PASS,
                               [] {
                                   // ASSERT, not EXPECT: with a wrong count the entries read below
                                   // might not be there. It leaves only this lambda.
                                   ASSERT_EQ(engine.pair_count, 2);
                                   const PairEntry* e = engine.pair_table.entries;
                                   EXPECT_EQ(e[0].first_bit, 10);
                                   EXPECT_EQ(e[0].second_bit, 11);
                                   EXPECT_EQ(e[1].first_bit, 20);
                                   EXPECT_EQ(e[1].second_bit, 21);
                                   // The OR is 0 only when both marks are 0.
                                   EXPECT_EQ(e[0].hit_mark | e[1].hit_mark, 0);
                               }}),
    [](const ::testing::TestParamInfo<BodyCase>& p) { return p.param.label; });

TEST_F(Dispatcher, PrintWritesTheStoredTextAndALineEnd) {
    {
        // Each capture has a block of its own, so the first one has ended before the next begins.
        StdoutCapture out;
        EXPECT_EQ(dispatch_bytes({0xF2, PRINT, 0x03, 'A', 'B', 'C', 0x7F}), RESULT_PASS);
        EXPECT_EQ(out.text(), "ABC\n");
    }
    {
        StdoutCapture out;
        // A count of 0 prints just the line end. The second PRINT counts four bytes, its zero byte
        // included, but only three of them show up in the output.
        EXPECT_EQ(dispatch_bytes({0xF2, PRINT, 0x00, PRINT, 0x04, '5', '%', 0x00, 'd', 0x7F}),
                  RESULT_PASS);
        EXPECT_EQ(out.text(), "\n5%d\n");  // "%" is text, a 0 byte adds nothing
    }
}

TEST_F(Dispatcher, RefusedPairTableIsAFileError) {
    // The pair table is allocated through this hook, so a null from it must end the body although
    // the single pair (1, 2) is well formed.
    pool_allocator = [](std::size_t) -> void* { return nullptr; };
    EXPECT_EQ(dispatch_bytes({0xF2, DIFFPAIRS, 0x01, 1, 2, 0x7F}), RESULT_FILE_ERROR);
}

TEST_F(Dispatcher, StateWalksTheTap) {
    start_trace();
    ASSERT_EQ(dispatch_bytes({0xF2, STATE, IDLE, STATE, IDLE, STATE, DRPAUSE, 0x7F}), RESULT_PASS);
    // From RESET one 0 reaches Run-Test/Idle. The second STATE IDLE adds no clock, as the TAP is
    // already there. Then 1010 passes Select-DR, Capture-DR and Exit1-DR to Pause-DR.
    EXPECT_EQ(tms_levels(rising_edges(trace())),
              "0"
              "1010");
    EXPECT_EQ(engine.current_state, DRPAUSE);
}

TEST_F(Dispatcher, RepeatedPauseDrInsideATryloopCapturesAfresh) {
    // Sets only the engine's record of the TAP state; nothing is clocked to get there.
    engine.current_state = DRPAUSE;
    // No leading 0xF2: dispatch_opcodes is called directly and starts at the first opcode.
    // ENDBLOCK ends the body.
    const Bytes body = {STATE, DRPAUSE, ENDBLOCK};
    // Must come before the copy, which writes these three bytes into the buffer. ASSERT stops the
    // test if there is none.
    ASSERT_EQ(alloc_buffer(TRYLOOP_BUFFER_CODE, 3), RESULT_PASS);
    std::copy(body.begin(), body.end(), engine.tryloop_buffer.data);
    engine.tryloop_size = 3;
    // Makes the opcodes come from the try-loop buffer, and makes STATE go round again even though
    // the TAP is already in the state asked for.
    engine.scan_flags = SCAN_FROM_TRYLOOP;
    start_trace();
    EXPECT_EQ(dispatch_opcodes(), RESULT_PASS);
    // From Pause-DR, 111 leads through Exit2-DR and Update-DR to Select-DR, and 0 enters
    // Capture-DR; then 10 returns through Exit1-DR to Pause-DR, with no clock spent in Shift-DR.
    EXPECT_EQ(tms_levels(rising_edges(trace())),
              "1110"
              "10");

    // Outside a try-loop the same opcode does nothing.
    engine.scan_flags = 0;
    // Started again so that the six edges of the try-loop run are not counted below.
    start_trace();
    EXPECT_EQ(dispatch_bytes({0xF2, STATE, DRPAUSE, 0x7F}), RESULT_PASS);
    // The first half left the TAP in Pause-DR, so the same STATE has nowhere to go and no TCK edge
    // may appear.
    EXPECT_EQ(rising_edges(trace()).size(), 0u);
}

}  // namespace
}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
// Compare, display and USERCODE check, and the read-modify-write capture
// with its differential pair fix-up, against a device whose IDCODE is known.
#include <gtest/gtest.h>

#include <string>

#include "core/engine_state.h"
#include "core/opcodes.h"
#include "support/program_builder.h"
#include "support/sim_fixture.h"

namespace zok::test {
namespace {

// Checks what a DR scan does with the bits it captures, on a simulated one-device chain whose
// captured value is this constant. The tests build opcode bytes with small operand helpers, run
// them through the dispatcher and look at the result code, the printed text or the engine's TDI
// and TDO buffers. Runs within one test share the engine, so the pair table and its marks carry
// from one run to the next, which the last test relies on.
constexpr std::uint32_t IDCODE = 0x0000ABCD;

// No test here sends an IR scan, so the instruction selected by Test-Logic-Reset stays in force
// and each DR scan reads the IDCODE.
sim::ChainConfig one_device() {
    sim::ChainConfig config;
    sim::DeviceConfig device;
    device.name = "dev";
    device.ir_length = 4;
    device.idcode = IDCODE;
    device.instructions = {{"IDCODE", {0x1}}};
    config.devices.push_back(device);
    return config;
}

class Compare : public SimFixture {
  protected:
    void SetUp() override {
        SimFixture::SetUp();
        use_chain(one_device());  // in Test-Logic-Reset: IDCODE selected
        // Ending in IDLE takes a scan out through Update-DR, so the next one passes Capture-DR
        // again and starts with a fresh IDCODE instead of bits left from the scan before.
        engine.end_dr_state = IDLE;
    }
    struct Outcome {
        ResultCode result;
        std::string out;
    };
    Outcome run(const Bytes& opcodes) {
        // Has to exist before the dispatch, since the display and USERCODE messages are printed
        // while the opcodes run.
        StdoutCapture capture;
        const ResultCode result = dispatch_bytes(cat({{0xF2}, opcodes, {ENDFILE}}));
        return Outcome{result, capture.text()};
    }
};

// The operand bytes carry no length of their own, so bits must agree with the width given to the
// operand helpers.
Bytes sdr(std::uint16_t bits, const Bytes& operands) {
    return cat({{SDR}, number(bits), operands, {ENDDATA}});
}
// Bit 0 of value is shifted first and lands in the top bit of the first byte, so 0xCD is stored as
// 0xB3. The cases can therefore write expected values as plain numbers.
Bytes tdo(std::uint64_t value, unsigned bits) {
    return cat({{TDO}, lsb_first(value, bits)});
}
// A 1 bit has the compare look at that position and a 0 bit leaves it out; a mask of all zeros
// displays the capture instead.
Bytes mask(std::uint64_t value, unsigned bits) {
    return cat({{MASK}, lsb_first(value, bits)});
}

struct CompareCase {
    // Becomes part of the test name, so it must be unique and hold only characters GoogleTest
    // accepts there.
    const char* label;
    Bytes scan;
    ResultCode result;
    std::string out;
};

class CompareCases : public Compare, public ::testing::WithParamInterface<CompareCase> {};

// The output must match exactly, so a plain compare, whether it passes or fails, has to print
// nothing.
TEST_P(CompareCases, ResultAndOutput) {
    const Outcome o = run(GetParam().scan);
    EXPECT_EQ(o.result, GetParam().result);
    EXPECT_EQ(o.out, GetParam().out);
}

// SingleMaskByte expects 0xABDD under mask 0xF0: only bits 4 to 7 count, where 0xD is expected and
// 0xC captured. ExpectedOneUnderMaskZero uses the IDCODE as its own mask, so the bits captured as
// 0 are exactly those left out. The 12-bit display prints 0xBCD as two whole bytes, 0BCD. A
// USERCODE match ends the run before PRINT can add its x, and with a zero mask no bit can differ,
// so that case displays the capture and still counts as a match.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareCases,
    ::testing::Values(
        CompareCase{"Match", sdr(32, tdo(IDCODE, 32)), RESULT_PASS, ""},
        CompareCase{"OneBitDiffers", sdr(32, tdo(IDCODE ^ 0x100, 32)), RESULT_VERIFY_FAIL, ""},
        CompareCase{"MaskedOutBitsAreNotCompared",
                    sdr(32, cat({tdo(IDCODE ^ 0xFF000000, 32), mask(0x00FFFFFF, 32)})), RESULT_PASS,
                    ""},
        CompareCase{"ExpectedOneUnderMaskZero",
                    sdr(32, cat({tdo(0xFFFFFFFF, 32), mask(IDCODE, 32)})), RESULT_PASS, ""},
        CompareCase{"SingleMaskByteComparesOnlyItsBits",
                    sdr(32, cat({tdo(IDCODE ^ 0x10, 32), mask(0x000000F0, 32)})),
                    RESULT_VERIFY_FAIL, ""},
        CompareCase{"ZeroMaskDisplaysTheCapture", sdr(32, cat({tdo(0, 32), mask(0, 32)})),
                    RESULT_PASS, "Display Data: 0x0000ABCD\n\n"},
        CompareCase{"DisplayOfAPartialByte", sdr(12, cat({tdo(0, 12), mask(0, 12)})), RESULT_PASS,
                    "Display Data: 0x0BCD\n\n"},
        CompareCase{"ZeroBitScanDisplaysNothing", sdr(0, {TDO, MASK}), RESULT_PASS,
                    "Display Data: 0x\n\n"},
        CompareCase{"UsercodeCheckFindsADifference",
                    cat({{UCODECHECK}, sdr(32, tdo(0x12345678, 32)), sdr(32, tdo(0x12345678, 32))}),
                    RESULT_VERIFY_FAIL,
                    "USERCODE verification failed.  Continue programming......\n\n"},
        CompareCase{"UsercodeCheckFindsTheCode",
                    cat({{UCODECHECK}, sdr(32, tdo(IDCODE, 32)), {PRINT, 0x01, 'x'}}),
                    RESULT_USERCODE_MATCH,
                    "USERCODE verification passed.  Programming aborted. \n\n"},
        CompareCase{
            "UsercodeCheckWithDisplay",
            cat({{UCODECHECK}, sdr(16, cat({tdo(0, 16), mask(0, 16)}))}), RESULT_USERCODE_MATCH,
            "Display Data: 0xABCD\n\nUSERCODE verification passed.  Programming aborted. \n\n"}),
    [](const ::testing::TestParamInfo<CompareCase>& p) { return p.param.label; });

TEST_F(Compare, TdoReuseComparesWithWhatThePreviousDrScanShifted) {
    // The first scan shifts the IDCODE's own bits in; in BYPASS-free
    // IDCODE the capture is the same, so reusing the copy matches.
    const Outcome o =
        run(cat({sdr(32, cat({{TDI}, lsb_first(IDCODE, 32)})), sdr(32, {TDO_REUSE})}));
    EXPECT_EQ(o.result, RESULT_PASS);
    // The copy now holds 0xABCC while the capture is still 0xABCD, so bit 0 differs. This rules
    // out a reuse that merely compares the capture with itself.
    const Outcome bad =
        run(cat({sdr(32, cat({{TDI}, lsb_first(IDCODE ^ 1, 32)})), sdr(32, {TDO_REUSE})}));
    EXPECT_EQ(bad.result, RESULT_VERIFY_FAIL);
}

// A 1 bit takes TDI's value in the merged data, a 0 bit keeps the captured one.
Bytes rmask(std::uint64_t value, unsigned bits) {
    return cat({{RMASK}, lsb_first(value, bits)});
}
Bytes tdi(std::uint64_t value, unsigned bits) {
    return cat({{TDI}, lsb_first(value, bits)});
}

// The merged value is the capture where RMASK is 0 and TDI where it is 1. In the third case 0xABCD
// keeps 0xA00D outside mask 0x0FF0, and TDI adds 0x00F0, giving 0xA0FD.
TEST_F(Compare, WriteBackMergesCaptureAndTdi) {
    struct Case {
        std::uint64_t tdi;
        std::uint64_t rmask;
        std::uint64_t merged;
    };
    const Case cases[] = {
        {0x0000, 0x0000, 0xABCD},  // all captured
        {0x1234, 0xFFFF, 0x1234},  // all replaced
        {0x00F0, 0x0FF0, 0xA0FD},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(sdr(16, cat({tdi(c.tdi, 16), rmask(c.rmask, 16)}))).result, RESULT_PASS);
        EXPECT_EQ(Bytes(engine.tdi_buffer.data, engine.tdi_buffer.data + 2),
                  lsb_first(c.merged, 16));
        // The copy kept after the scan must hold the merged bits, not the TDI operand that was
        // given.
        EXPECT_EQ(Bytes(engine.tdo_buffer.data, engine.tdo_buffer.data + 2),
                  lsb_first(c.merged, 16));
    }
}

// Nine bits need two bytes but use only the top bit of the second. Comparing that whole byte with
// 0x80 also requires its seven unused bits to be 0.
TEST_F(Compare, NineBitCaptureClearsTheRestOfItsLastByte) {
    ASSERT_EQ(run(sdr(9, cat({tdi(0, 9), rmask(0, 9)}))).result, RESULT_PASS);
    EXPECT_EQ(engine.tdo_buffer.data[0], lsb_first(IDCODE & 0xFF, 8)[0]);
    EXPECT_EQ(engine.tdo_buffer.data[1], 0x80);  // bit 8 of 0xABCD is 1, bits 9-15 are 0
}

// Replacing a bit marks the table entry that has it as its second bit. The fix-up then takes the
// first marked entry that lies within the scan and writes its second bit as the inverse of its
// first.
TEST_F(Compare, PairFixUpMakesTheFirstMarkedPairComplementary) {
    // IDCODE 0xABCD: bit 4 is 0, bit 2 is 1, bit 0 is 1.
    struct Case {
        const char* label;
        // A count, then the first and second bit number of each pair.
        Bytes pairs;          // DIFFPAIRS operands
        std::uint64_t rmask;  // TDI is all ones
        std::uint64_t merged;
        std::uint8_t marks[2];
    };
    // In FirstMarkedOnly bits 0 and 6 are both 1 and stay equal although their entry is marked,
    // which shows that one pair is treated per scan. In SameSecondBitMarksTheFirst, using entry
    // (2, 5) would have cleared bit 5 and given 0xABCD.
    const Case cases[] = {
        // Bit 5 replaced by TDI's 1; it pairs with bit 4 (0), so it becomes 1.
        {"SecondBitReplaced", {0x01, 4, 5}, 1u << 5, 0xABED, {1, 0}},
        // Pair (2, 3): bit 2 is 1, so bit 3 is written 0 whatever TDI says.
        {"FirstMarkedOnly", {0x02, 2, 3, 0, 6}, (1u << 3) | (1u << 6), 0xABC5, {1, 1}},
        // Entries beyond the scan are skipped, never treated.
        {"BeyondTheScanIsSkipped", {0x02, 20, 7, 2, 3}, (1u << 7) | (1u << 3), 0xABC5, {1, 1}},
        {"NotReplacedNotMarked", {0x01, 4, 5}, 0, 0xABCD, {0, 0}},
        // Two entries of one second bit: only the first in the table is marked.
        {"SameSecondBitMarksTheFirst", {0x02, 4, 5, 2, 5}, 1u << 5, 0xABED, {1, 0}},
        // Replaced bits that no entry names mark nothing.
        {"OtherBitsReplaced", {0x01, 4, 5}, 0xFF9F, 0xFFDF, {0, 0}},
    };
    for (const Case& c : cases) {
        // DIFFPAIRS loads the table anew for each case, so marks left by the case before do not
        // count here.
        ASSERT_EQ(
            run(cat({{DIFFPAIRS}, c.pairs, sdr(16, cat({tdi(0xFFFF, 16), rmask(c.rmask, 16)}))}))
                .result,
            RESULT_PASS)
            << c.label;
        EXPECT_EQ(Bytes(engine.tdi_buffer.data, engine.tdi_buffer.data + 2),
                  lsb_first(c.merged, 16))
            << c.label;
        for (unsigned e = 0; e < engine.pair_count; ++e) {
            EXPECT_EQ(engine.pair_table.entries[e].hit_mark, c.marks[e])
                << c.label << " entry " << e;
        }
    }
}

// The second run has no DIFFPAIRS, so the marked entry (4, 5) is still in force. The merge alone
// would give 0xABCD; bit 4 is 0, so the fix-up sets bit 5 and the result is 0xABED.
TEST_F(Compare, MarksStayForLaterScansOfTheSameTable) {
    ASSERT_EQ(
        run(cat({{DIFFPAIRS, 0x01, 4, 5}, sdr(16, cat({tdi(0xFFFF, 16), rmask(1u << 5, 16)}))}))
            .result,
        RESULT_PASS);
    // A later scan with nothing replaced still fixes the marked pair.
    ASSERT_EQ(run(sdr(16, cat({tdi(0, 16), rmask(0, 16)}))).result, RESULT_PASS);
    EXPECT_EQ(Bytes(engine.tdi_buffer.data, engine.tdi_buffer.data + 2), lsb_first(0xABED, 16));
}

}  // namespace
}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
// Operand lists, the SHL/SHR moves of a TDI bit, and header and trailer
// definitions.
#include "jtag/scan_operands.h"

#include <gtest/gtest.h>

#include "core/byte_source.h"
#include "core/opcodes.h"
#include "interp/header_trailer.h"
#include "support/program_builder.h"
#include "support/sim_fixture.h"

namespace zok::test {
namespace {

class Operands : public SimFixture {
  protected:
    ResultCode read(std::uint16_t bits, const Bytes& list) {
        EXPECT_TRUE(stream_open(write_temp(cat({list, {0x42}})).c_str()));
        engine.scan_bits = bits;
        engine.buffer_bits = bits;
        return read_scan_operands();
    }
    static Bytes bytes_of(const Buffer& buffer, std::size_t n) {
        return buffer.data == nullptr ? Bytes{} : Bytes(buffer.data, buffer.data + n);
    }
};

TEST_F(Operands, EnddataAloneSetsNothingAndCreatesNothing) {
    engine.scan_flags = SCAN_HAS_TDI | SCAN_HAS_MASK | SCAN_COMPRESSED;
    EXPECT_EQ(read(8, {ENDDATA}), RESULT_PASS);
    EXPECT_EQ(engine.scan_flags, SCAN_COMPRESSED);
    EXPECT_EQ(engine.tdi_buffer.data, nullptr);
    EXPECT_EQ(next_byte(), 0x42);
}

TEST_F(Operands, EachOperandFillsItsBuffer) {
    EXPECT_EQ(
        read(16, {TDI, 0x12, 0x34, TDO, 0x56, 0x78, MASK, 0xFF, 0x0F, RMASK, 0x80, 0x01, ENDDATA}),
        RESULT_PASS);
    EXPECT_EQ(engine.scan_flags, SCAN_HAS_TDI | SCAN_HAS_TDO | SCAN_HAS_MASK | SCAN_HAS_RMASK);
    EXPECT_EQ(bytes_of(engine.tdi_buffer, 2), (Bytes{0x12, 0x34}));
    EXPECT_EQ(bytes_of(engine.tdo_buffer, 2), (Bytes{0x56, 0x78}));
    EXPECT_EQ(bytes_of(engine.mask_buffer, 2), (Bytes{0xFF, 0x0F}));
    EXPECT_EQ(bytes_of(engine.rmask_buffer, 2), (Bytes{0x80, 0x01}));
}

TEST_F(Operands, TdoReuseKeepsWhatTheBufferHolds) {
    ASSERT_EQ(read(8, {TDI, 0xA5, ENDDATA}), RESULT_PASS);
    engine.tdo_buffer.data[0] = 0xA5;  // as the copy after an SDR leaves it
    EXPECT_EQ(read(8, {TDO_REUSE, ENDDATA}), RESULT_PASS);
    EXPECT_EQ(engine.scan_flags, SCAN_HAS_TDO);
    EXPECT_EQ(engine.tdo_buffer.data[0], 0xA5);
}

TEST_F(Operands, SecondTdiReplacesTheFirstAndTakesNoShift) {
    engine.flow_flags = FLOW_PENDING_SHL;
    engine.shift_count = 1;
    EXPECT_EQ(read(8, {TDI, 0x10, TDI, 0x10, ENDDATA}), RESULT_PASS);
    EXPECT_EQ(engine.tdi_buffer.data[0], 0x10);
    EXPECT_EQ(engine.flow_flags, 0);
}

TEST_F(Operands, ScanLongerThanScansizeGrowsTheBuffer) {
    EXPECT_TRUE(stream_open(write_temp({TDI, 1, 2, 3, 4, 5, ENDDATA}).c_str()));
    engine.buffer_bits = 8;
    engine.scan_bits = 40;
    EXPECT_EQ(read_scan_operands(), RESULT_PASS);
    EXPECT_EQ(bytes_of(engine.tdi_buffer, 5), (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(Operands, MalformedListsAreFileErrorsWithTheBlockFlagKept) {
    struct Case {
        Bytes list;
        std::uint16_t flags_after;
    };
    const Case cases[] = {
        {{TDI, 0x11}, SCAN_HAS_TDI},               // the source ends before ENDDATA
        {{TDO, 0x11, SDR_CHAINED}, SCAN_HAS_TDO},  // a code that is no operand
        {{0xF1}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(stream_open(write_temp(c.list).c_str()));
        engine.scan_bits = 8;
        engine.scan_flags = 0;
        EXPECT_EQ(read_scan_operands(), RESULT_FILE_ERROR);
        EXPECT_EQ(engine.scan_flags, c.flags_after);
    }
}

struct ShiftCase {
    const char* label;
    std::uint16_t pending;  // FLOW_PENDING_ flags
    std::uint16_t count;
    Bytes before;
    Bytes after;
};

class ShiftCases : public Operands, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(ShiftCases, MoveTheTdiBit) {
    const ShiftCase& c = GetParam();
    engine.flow_flags = c.pending;
    engine.shift_count = c.count;
    ASSERT_EQ(
        read(static_cast<std::uint16_t>(c.before.size() * 8), cat({{TDI}, c.before, {ENDDATA}})),
        RESULT_PASS);
    EXPECT_EQ(bytes_of(engine.tdi_buffer, c.after.size()), c.after);
    EXPECT_EQ(engine.flow_flags, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShiftCases,
    ::testing::Values(
        ShiftCase{"ShlWithinAByte", FLOW_PENDING_SHL, 3, {0x00, 0x10}, {0x00, 0x80}},
        ShiftCase{"ShlAcrossBytes", FLOW_PENDING_SHL, 4, {0x00, 0x10}, {0x01, 0x00}},
        ShiftCase{"ShrAcrossBytes", FLOW_PENDING_SHR, 3, {0x01, 0x00}, {0x00, 0x20}},
        ShiftCase{"ShrThenShlCancel",
                  FLOW_PENDING_SHL | FLOW_PENDING_SHR,
                  5,
                  {0x00, 0x08, 0x00},
                  {0x00, 0x08, 0x00}},
        ShiftCase{"CountZeroChangesNothing", FLOW_PENDING_SHL, 0, {0x3C}, {0x3C}},
        ShiftCase{"ShlLosesBitsPushedOutOfAByte", FLOW_PENDING_SHL, 2, {0x00, 0xC1}, {0x00, 0x04}},
        ShiftCase{"ShlPastBitZeroIsDropped", FLOW_PENDING_SHL, 12, {0x00, 0x10}, {0x00, 0x00}},
        ShiftCase{"ShrPastTheLastByteIsDropped", FLOW_PENDING_SHR, 9, {0x00, 0x02}, {0x00, 0x00}},
        ShiftCase{"ShlFarAcrossSeveralBytes",
                  FLOW_PENDING_SHL,
                  17,
                  {0x00, 0x00, 0x00, 0x01},
                  {0x00, 0x02, 0x00, 0x00}},
        ShiftCase{"ShrNegativeStepCountDropsQuickly",
                  FLOW_PENDING_SHR,
                  0xFFFE,
                  {0x80, 0x00, 0x00, 0x00},
                  {0x00, 0x00, 0x00, 0x00}}),
    [](const ::testing::TestParamInfo<ShiftCase>& p) { return p.param.label; });

TEST_F(Operands, PendingShiftWaitsForATdiOperand) {
    engine.flow_flags = FLOW_PENDING_SHL;
    engine.shift_count = 1;
    ASSERT_EQ(read(8, {TDO, 0x00, ENDDATA}), RESULT_PASS);
    EXPECT_EQ(engine.flow_flags, FLOW_PENDING_SHL);
    ASSERT_EQ(read(8, {TDI, 0x01, ENDDATA}), RESULT_PASS);
    EXPECT_EQ(engine.tdi_buffer.data[0], 0x02);
}

class HeaderTrailer : public Operands {
  protected:
    ResultCode define(std::uint8_t opcode, const Bytes& bytes) {
        EXPECT_TRUE(stream_open(write_temp(cat({bytes, {0x42}})).c_str()));
        return define_header_trailer(opcode);
    }
};

TEST_F(HeaderTrailer, LengthZeroReadsNothingMore) {
    ASSERT_EQ(alloc_buffer(HIR, 8), RESULT_PASS);
    std::uint8_t* old = engine.hir_data.data;
    engine.hir_bits = 8;
    EXPECT_EQ(define(HIR, {0x00}), RESULT_PASS);
    EXPECT_EQ(engine.hir_bits, 0);
    EXPECT_EQ(engine.hir_data.data, old);
    EXPECT_EQ(next_byte(), 0x42);
}

TEST_F(HeaderTrailer, PatternIsPlainInBothBodyForms) {
    for (bool compressed : {false, true}) {
        engine.scan_flags = compressed ? SCAN_COMPRESSED : 0;
        EXPECT_EQ(define(HDR, {0x03, 0x13, 0xA0, ENDDATA}), RESULT_PASS);
        EXPECT_EQ(engine.hdr_bits, 3);
        EXPECT_EQ(engine.hdr_data.data[0], 0xA0);
        EXPECT_EQ(engine.scan_flags, compressed ? SCAN_COMPRESSED : 0);
        EXPECT_EQ(next_byte(), 0x42);
    }
    EXPECT_EQ(define(TDR, {0x10, 0x00, 0x12, 0x34, ENDDATA}), RESULT_PASS);
    EXPECT_EQ(bytes_of(engine.tdr_data, 2), (Bytes{0x12, 0x34}));
    EXPECT_EQ(define(HDR, {0x10, 0x00, 0x56, 0x78, ENDDATA}), RESULT_PASS);
    EXPECT_EQ(engine.hdr_bits, 16);
    EXPECT_EQ(bytes_of(engine.hdr_data, 2), (Bytes{0x56, 0x78}));
}

TEST_F(HeaderTrailer, WrongTerminatorIsAFileErrorAfterStoring) {
    engine.scan_flags = SCAN_COMPRESSED;
    EXPECT_EQ(define(TIR, {0x08, 0x00, 0x5A, TDI}), RESULT_FILE_ERROR);
    EXPECT_EQ(engine.tir_bits, 8);
    EXPECT_EQ(engine.tir_data.data[0], 0x5A);
    EXPECT_EQ(engine.scan_flags, SCAN_COMPRESSED);
}

}  // namespace
}  // namespace zok::test

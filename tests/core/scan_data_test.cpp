// SPDX-License-Identifier: Apache-2.0
// Decoding one data operand in every encoding, and the data escape of
// repeat blocks.
#include "core/scan_data.h"

#include <gtest/gtest.h>

#include "core/byte_source.h"
#include "core/opcodes.h"
#include "support/program_builder.h"
#include "support/sim_fixture.h"

namespace zok::test {
namespace {

// Checks decode_scan_data, which expands one operand of engine.scan_bits bits into the caller's
// buffer. A compressed operand opens with a byte that selects zero runs, one runs, plain bytes, a
// bit map or a repeated nibble pattern. Tests set the length and flags in the shared engine,
// decode, and then read one more byte to prove where the operand ended. When the operand comes
// from a block, an escape byte 0x55 takes the data from the file instead, and the block resumes
// afterwards.
class ScanData : public SimFixture {
  protected:
    // Decodes one operand of `bits` bits from `file`; the bytes it filled.
    Bytes decode(std::uint16_t bits, const Bytes& file, bool compressed) {
        EXPECT_TRUE(stream_open(write_temp(cat({file, {0x42}})).c_str()));
        engine.scan_bits = bits;
        engine.scan_flags = compressed ? SCAN_COMPRESSED : 0;
        // Starts without memory, so the decoder has to allocate it; the caller owns the result and
        // frees it after copying.
        Buffer buffer;
        EXPECT_EQ(decode_scan_data(buffer), RESULT_PASS);
        // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2.
        Bytes out(buffer.data, buffer.data + (bits + 7) / 8);
        std::free(buffer.data);
        return out;
    }
    // The byte after the operand: proves it consumed exactly its bytes.
    std::uint8_t following() { return next_byte(); }

    void store_block(const Bytes& bytes) {
        ASSERT_EQ(alloc_buffer(BLOCKSIZE, static_cast<std::uint16_t>(bytes.size())), RESULT_PASS);
        std::copy(bytes.begin(), bytes.end(), engine.block_buffer.data);
        engine.block_size = static_cast<std::uint16_t>(bytes.size());
        engine.block_pos = 0;
    }
};

struct DecodeCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* label;
    std::uint16_t bits;
    bool compressed;
    // Without the closing 0x42, which decode appends.
    Bytes file;
    Bytes expected;
};

class ScanDataCases : public ScanData, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(ScanDataCases, DecodesAndConsumesExactly) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decode(c.bits, c.file, c.compressed), c.expected);
    EXPECT_EQ(following(), 0x42);
}

// A run count gives the extra copies: 0x00 0x05 is six zeros. It keeps sixteen bits: 0x81 0x80
// 0x04 is 65537, which becomes 1, so two zeros. A bit map reads from the top bit, where 0 means
// the fill byte and 1 a literal: 0x69 0x40 is 0, 1 10100101, 0, giving fill, 0xA5, fill. Nibble
// patterns are repeated only whole: three nibbles fit three times into ten, and the last nibble
// stays zero. A pattern longer than the data therefore leaves zeros, but all its bytes are still
// consumed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanDataCases,
    ::testing::Values(
        // The worked examples of the format.
        DecodeCase{"Uncompressed12", 12, false, {0x3A, 0x0F}, {0x3A, 0x0F}},
        DecodeCase{"ZeroRuns",
                   64,
                   true,
                   {0x01, 0x12, 0x00, 0x05, 0x34},
                   {0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34}},
        DecodeCase{"OneRuns", 40, true, {0x02, 0xFF, 0x03, 0x0F}, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        DecodeCase{"Plain", 24, true, {0x00, 0xAA, 0xBB, 0xCC}, {0xAA, 0xBB, 0xCC}},
        DecodeCase{"BitMap", 24, true, {0xFF, 0x00, 0x69, 0x40}, {0x00, 0xA5, 0x00}},
        DecodeCase{"NibblesEven", 32, true, {0x04, 0x12, 0x34}, {0x12, 0x34, 0x12, 0x34}},
        DecodeCase{"NibblesOdd", 40, true, {0x03, 0x12, 0x30}, {0x12, 0x31, 0x23, 0x12, 0x30}},
        DecodeCase{
            "NibblesRemainderZero", 32, true, {0x05, 0x12, 0x34, 0x50}, {0x12, 0x34, 0x50, 0x00}},
        // Edge cases.
        DecodeCase{"ZeroBitsPlainReadsNothing", 0, false, {}, {}},
        DecodeCase{"ZeroBitsStillReadsTheEncodingByte", 0, true, {0x00}, {}},
        DecodeCase{"ZeroBitsBitMapReadsItsFill", 0, true, {0xFF, 0x77}, {}},
        DecodeCase{"ZeroBitsNibblesReadTheirPattern", 0, true, {0x07, 0x12, 0x34, 0x56, 0x78}, {}},
        DecodeCase{"SingleZeroHasCountZero", 16, true, {0x01, 0x00, 0x00, 0x55}, {0x00, 0x55}},
        DecodeCase{"RunCutAtTheEnd", 16, true, {0x02, 0xFF, 0x09}, {0xFF, 0xFF}},
        DecodeCase{"RunCountUsesSixteenBits",
                   24,
                   true,
                   {0x01, 0x00, 0x81, 0x80, 0x04, 0x66},
                   {0x00, 0x00, 0x66}},
        DecodeCase{"BitMapAllFill",
                   72,
                   true,
                   {0xFF, 0x5A, 0x00, 0x00},
                   {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}},
        DecodeCase{"BitMapLiteralStraddlesBytes", 16, true, {0xFF, 0x00, 0x6F, 0xC0}, {0x00, 0xBF}},
        DecodeCase{"NibblePatternLongerThanData", 8, true, {0x05, 0xAB, 0xCD, 0xE0}, {0x00}},
        DecodeCase{
            "EscapeByteOutsideABlockIsAPattern", 8, true, cat({{0x55}, Bytes(43, 0x11)}), {0x00}},
        DecodeCase{"PlainFiveFivesOutsideABlockAreData", 16, false, {0x55, 0x55}, {0x55, 0x55}}),
    [](const ::testing::TestParamInfo<DecodeCase>& p) { return p.param.label; });

TEST_F(ScanData, GrowsABufferSmallerThanTheOperand) {
    ASSERT_TRUE(stream_open(write_temp({0x01, 0x02, 0x03, 0x04}).c_str()));
    engine.scan_bits = 32;
    Buffer buffer;
    // Two bytes of room for an operand of four. Growing may move the memory, so buffer.data is
    // read afresh after the decode.
    ASSERT_EQ(ensure_capacity(buffer, 2), RESULT_PASS);
    buffer.data[0] = 0x99;
    ASSERT_EQ(decode_scan_data(buffer), RESULT_PASS);
    EXPECT_GE(buffer.capacity, 4u);
    EXPECT_EQ(Bytes(buffer.data, buffer.data + 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
    std::free(buffer.data);
}

TEST_F(ScanData, CompressedEscapeTakesTheWholeOperandFromUnderTheBlock) {
    ASSERT_TRUE(stream_open(write_temp({0x01, 0x00, 0x03, 0x42}).c_str()));
    // The 0x55 stands where the encoding byte is expected, so that byte comes from the file too:
    // 0x01 selects zero runs, and 0x00 0x03 makes 1 + 3 = 4 zeros.
    store_block({0x55, 0x7F});
    engine.scan_bits = 32;
    engine.scan_flags = SCAN_COMPRESSED | SCAN_FROM_BLOCK;
    Buffer buffer;
    ASSERT_EQ(decode_scan_data(buffer), RESULT_PASS);
    EXPECT_EQ(Bytes(buffer.data, buffer.data + 4), (Bytes{0, 0, 0, 0}));
    std::free(buffer.data);
    // The decoder leaves the block only for the operand and must set the flag again, or the
    // dispatcher would go on reading from the file.
    EXPECT_EQ(engine.scan_flags & SCAN_FROM_BLOCK, SCAN_FROM_BLOCK);
    EXPECT_EQ(next_byte(), 0x7F);  // the block goes on after the escape
    engine.scan_flags = 0;
    EXPECT_EQ(next_byte(), 0x42);  // the file after the operand's data
}

TEST_F(ScanData, CompressedDataBytesFiveFiveAreData) {
    ASSERT_TRUE(stream_open(write_temp({}).c_str()));
    // The encoding byte 0x00 selects plain data, and after it 0x55 has no special meaning. The
    // file is empty, so a mistaken escape would show up as 0xFF bytes.
    store_block({0x00, 0x55, 0x55, 0x59});
    engine.scan_bits = 16;
    engine.scan_flags = SCAN_COMPRESSED | SCAN_FROM_BLOCK;
    Buffer buffer;
    ASSERT_EQ(decode_scan_data(buffer), RESULT_PASS);
    EXPECT_EQ(Bytes(buffer.data, buffer.data + 2), (Bytes{0x55, 0x55}));
    std::free(buffer.data);
    // One encoding byte and two data bytes are used; 0x59 is still unread.
    EXPECT_EQ(engine.block_pos, 3);
}

TEST_F(ScanData, PlainEscapeAtAnyByteSwitchesTheRestOnce) {
    // Block: one byte of data, the escape, then the dispatcher's next byte.
    ASSERT_TRUE(stream_open(write_temp({0xB1, 0x55, 0xB3, 0x42}).c_str()));
    // 0xA0 fills the first of four bytes, 0x55 is dropped as the escape, and the other three bytes
    // come from the file.
    store_block({0xA0, 0x55, 0x59});
    engine.scan_bits = 32;
    engine.scan_flags = SCAN_FROM_BLOCK;
    Buffer buffer;
    ASSERT_EQ(decode_scan_data(buffer), RESULT_PASS);
    // Only the first 0x55 escapes; a later one from the file is data.
    EXPECT_EQ(Bytes(buffer.data, buffer.data + 4), (Bytes{0xA0, 0xB1, 0x55, 0xB3}));
    std::free(buffer.data);
    // The block resumes right behind its escape byte.
    EXPECT_EQ(next_byte(), 0x59);
    engine.scan_flags = 0;
    EXPECT_EQ(next_byte(), 0x42);
}

// The block's 0x55 is the escape; the one from the file is then an encoding byte that stands for a
// pattern of 85 nibbles, packed into (85 + 1) / 2 = 43 bytes. All of them are consumed although
// the operand has only 8 bits, which the final 0x42 proves.
TEST_F(ScanData, SecondEscapeByteInCompressedDataIsAPattern) {
    ASSERT_TRUE(stream_open(write_temp(cat({{0x55}, Bytes(43, 0x00), {0x42}})).c_str()));
    store_block({0x55});
    engine.scan_bits = 8;
    engine.scan_flags = SCAN_COMPRESSED | SCAN_FROM_BLOCK;
    Buffer buffer;
    ASSERT_EQ(decode_scan_data(buffer), RESULT_PASS);
    std::free(buffer.data);
    engine.scan_flags = 0;
    EXPECT_EQ(next_byte(), 0x42);
}

}  // namespace
}  // namespace zok::test

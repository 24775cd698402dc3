// SPDX-License-Identifier: Apache-2.0
// Numbers, the integrity CRC and the five scan data encodings of the model.
#include "zokformat/encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zokformat/crc.h"
#include "zokformat/number.h"

namespace zok::format {
namespace {

TEST(Numbers, EncodeAndDecodeTheTableValues) {
    const struct {
        std::uint64_t value;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},         {127, {0x7F}},        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}}, {1000, {0xE8, 0x07}}, {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const auto& c : cases) {
        Bytes out;
        append_number(out, make_number(c.value));
        EXPECT_EQ(out, c.bytes) << c.value;
        const DecodedNumber d = decode_number(c.bytes);
        EXPECT_EQ(d.status, NumberStatus::ok);
        EXPECT_EQ(d.number.raw, c.value);
        EXPECT_EQ(d.size, c.bytes.size());
    }
}

TEST(Numbers, KeepEveryStoredBitAndWidth) {
    // Extra bytes and bits above bit 31 are not what the encoder writes,
    // but a file may hold them and the model must give them back.
    const Bytes cases[] = {
        {0x80, 0x00},                    // 0 in two bytes
        {0xFF, 0xFF, 0xFF, 0xFF, 0x7F},  // bits above 31 in the fifth byte
        {0x80, 0x80, 0x04},              // 65536: low 16 bits 0
        {0x85, 0x80, 0x80, 0x80, 0x00},  // 5 in five bytes
    };
    for (const Bytes& bytes : cases) {
        const DecodedNumber d = decode_number(bytes);
        ASSERT_EQ(d.status, NumberStatus::ok);
        Bytes out;
        append_number(out, d.number);
        EXPECT_EQ(out, bytes);
    }
    EXPECT_EQ(decode_number(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}).number.value(), 0xFFFFFFFFu);
    EXPECT_EQ(decode_number(Bytes{0x80, 0x80, 0x04}).number.low16(), 0);
}

TEST(Numbers, RefuseAFifthContinuationAndReportTruncation) {
    EXPECT_EQ(decode_number(Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}).status,
              NumberStatus::too_long);
    EXPECT_EQ(decode_number(Bytes{0x80, 0x80}).status, NumberStatus::truncated);
    EXPECT_EQ(decode_number(Bytes{}).status, NumberStatus::truncated);
}

TEST(IntegrityCrc, CheckValues) {
    const std::string nine = "123456789", abc = "abc";
    EXPECT_EQ(crc16({reinterpret_cast<const std::uint8_t*>(nine.data()), nine.size()}), 0x177F);
    EXPECT_EQ(crc16({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}), 0xDB53);
    EXPECT_EQ(crc16({}), 0x0000);
    // Over offset 3 on: the marker and the word itself are not covered.
    const Bytes file = {0x65, 0x12, 0x34, 'a', 'b', 'c'};
    EXPECT_EQ(integrity_word(file), 0xDB53);
}

// The worked examples of the format: decoding the stored bytes gives the
// buffer, and encoding the buffer with the same encoding gives the bytes.
struct Example {
    std::uint16_t scan_bits;
    bool compressed;
    Bytes stored;
    Bytes buffer;
};

const Example examples[] = {
    {12, false, {0x3A, 0x0F}, {0x3A, 0x0F}},
    {64, true, {0x01, 0x12, 0x00, 0x05, 0x34}, {0x12, 0, 0, 0, 0, 0, 0, 0x34}},
    {40, true, {0x02, 0xFF, 0x03, 0x0F}, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    {24, true, {0x00, 0xAA, 0xBB, 0xCC}, {0xAA, 0xBB, 0xCC}},
    {24, true, {0xFF, 0x00, 0x69, 0x40}, {0x00, 0xA5, 0x00}},
    {32, true, {0x04, 0x12, 0x34}, {0x12, 0x34, 0x12, 0x34}},
    {40, true, {0x03, 0x12, 0x30}, {0x12, 0x31, 0x23, 0x12, 0x30}},
    {32, true, {0x05, 0x12, 0x34, 0x50}, {0x12, 0x34, 0x50, 0x00}},
};

TEST(ScanData, WorkedExamplesDecodeAndEncode) {
    for (const Example& e : examples) {
        SCOPED_TRACE(::testing::PrintToString(e.stored));
        const SpanDecoded d = decode_span(e.stored, data_bytes(e.scan_bits), e.compressed);
        EXPECT_EQ(d.decoded.data, e.buffer);
        EXPECT_EQ(d.consumed, e.stored.size());
        EXPECT_FALSE(d.overrun);
        if (e.compressed) {
            EXPECT_EQ(encode(e.buffer, d.decoded.choice), e.stored);
        }
    }
}

TEST(ScanData, EdgeCasesOfDecoding) {
    const struct {
        std::uint16_t bits;
        Bytes stored;
        Bytes buffer;
        const char* why;
    } cases[] = {
        {0, {0xFF, 0x12}, {}, "0 bits: the bit map still reads its fill byte"},
        {0, {0x05, 0x12, 0x34, 0x50}, {}, "0 bits: the pattern bytes are still read"},
        {8, {0x01, 0x00, 0x00}, {0x00}, "a single 0x00 is followed by the count 0"},
        {16, {0x01, 0x00, 0x09}, {0x00, 0x00}, "a count past the end is cut there"},
        {24, {0xFF, 0x5A, 0x00}, {0x5A, 0x5A, 0x5A}, "every flag 0: n copies of the fill"},
        {24, {0xFE, 0x12}, {0, 0, 0}, "a pattern longer than the data: all 0"},
        {16,
         {0x01, 0x00, 0x80, 0x80, 0x04, 0x07},
         {0x00, 0x07},
         "the count 65536 keeps 16 bits: 0"},
    };
    for (const auto& c : cases) {
        const SpanDecoded d = decode_span(c.stored, data_bytes(c.bits), true);
        EXPECT_EQ(d.decoded.data, c.buffer) << c.why;
        EXPECT_EQ(d.consumed, c.stored.size()) << c.why;
    }
    // 0x55 is the 85-nibble pattern wherever FILE_ESCAPE does not apply.
    Bytes eighty_five = {0x55};
    eighty_five.resize(1 + 43, 0x11);
    const SpanDecoded d = decode_span(eighty_five, 64, true);
    EXPECT_EQ(d.decoded.choice, (EncodingChoice{Encoding::nibble, 85}));
    EXPECT_EQ(d.consumed, 44u);
}

TEST(ScanData, EveryEncodingGivesBackItsData) {
    std::mt19937 rng(7);
    const std::size_t sizes[] = {0, 1, 2, 5, 17, 64, 300};
    for (std::size_t n : sizes) {
        for (int style = 0; style < 4; ++style) {
            Bytes data(n);
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned r = static_cast<unsigned>(rng());
                data[i] = style == 0   ? static_cast<std::uint8_t>(r)
                          : style == 1 ? static_cast<std::uint8_t>(r % 4 == 0 ? r >> 8 : 0)
                          : style == 2 ? static_cast<std::uint8_t>(r % 3 == 0 ? 0xFF : 0x00)
                                       : static_cast<std::uint8_t>(i % 3 == 0 ? 0x12 : 0x31);
            }
            const EncodingChoice choices[] = {{Encoding::plain, 0},
                                              {Encoding::zero_runs, 0},
                                              {Encoding::one_runs, 0},
                                              {Encoding::bit_map, best_fill(data)},
                                              {Encoding::bit_map, 0x77}};
            for (const EncodingChoice& choice : choices) {
                const std::optional<Bytes> stored = encode(data, choice);
                ASSERT_TRUE(stored);
                const SpanDecoded d = decode_span(*stored, n, true);
                EXPECT_EQ(d.decoded.data, data) << n << " " << int(choice.kind);
                EXPECT_EQ(d.consumed, stored->size());
                EXPECT_EQ(d.decoded.choice, choice);
            }
            if (auto period = shortest_pattern(data, false)) {
                const std::optional<Bytes> stored = encode(data, {Encoding::nibble, *period});
                ASSERT_TRUE(stored);
                EXPECT_EQ(decode_span(*stored, n, true).decoded.data, data);
            }
        }
    }
}

// Whether stored bytes are the encoder's own form is told from them alone
// as encoding the data again tells it: for random stored operands of every
// encoding, most of them forms the encoder would not write (counts wider
// than they need or past the end, runs split, fills written as literals,
// bits or nibbles of padding set).
TEST(ScanData, TheEncodersFormIsToldFromTheStoredBytes) {
    std::mt19937 rng(85);
    auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    const std::uint8_t codes[] = {0x00, 0x01, 0x02, 0xFF, 0x03, 0x04, 0x07, 0x0A};
    const std::uint8_t likely[] = {0x00, 0xFF, 0x80, 0x01, 0x02, 0x03};
    std::size_t encoders = 0, others = 0;
    for (int i = 0; i < 200000; ++i) {
        Bytes stored = {codes[below(sizeof codes)]};
        for (unsigned k = below(12); k > 0; --k)
            stored.push_back(below(2) == 0 ? likely[below(sizeof likely)]
                                           : static_cast<std::uint8_t>(rng()));
        const std::size_t n = below(24);
        const SpanDecoded d = decode_span(stored, n, true);
        if (d.overrun || d.bad_number || d.consumed != stored.size()) continue;
        const std::optional<Bytes> again = encode(d.decoded.data, d.decoded.choice);
        const bool expected = again && *again == stored;
        ASSERT_EQ(is_encoders_form(d.decoded.data, d.decoded.choice, stored), expected)
            << ::testing::PrintToString(stored) << " for " << n << " bytes";
        (expected ? encoders : others) += 1;
    }
    EXPECT_GT(encoders, 1000u);
    EXPECT_GT(others, 1000u);
}

// Bytes in memory are decoded with the literal bytes between runs taken in
// bulk; a reader that gives a byte at a time, 0xFF past the end as the
// player's byte source does, is the reference: the same data, bytes read,
// overrun and bad counts, also where the bytes end inside the operand or
// inside a count, and for the reading that only skips.
TEST(ScanData, DecodingInMemoryMatchesReadingAByteAtATime) {
    class OneByOne final : public ByteReader {
      public:
        explicit OneByOne(const Bytes& bytes) : bytes_(bytes) {}
        std::uint8_t next() override {
            if (pos < bytes_.size()) return bytes_[pos++];
            overrun = true;
            return 0xFF;
        }
        void bad_number() override { bad = true; }
        std::size_t pos = 0;
        bool overrun = false, bad = false;

      private:
        const Bytes& bytes_;
    };
    std::mt19937 rng(12);
    auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    const std::uint8_t codes[] = {0x01, 0x02, 0x01, 0x02, 0x00, 0xFF, 0x05};
    const std::uint8_t likely[] = {0x00, 0xFF, 0x80, 0x81, 0x01, 0x03, 0x7F};
    for (int i = 0; i < 100000; ++i) {
        Bytes stored = {codes[below(sizeof codes)]};
        for (unsigned k = below(20); k > 0; --k)
            stored.push_back(below(3) != 0 ? likely[below(sizeof likely)]
                                           : static_cast<std::uint8_t>(rng()));
        const std::size_t n = below(40);
        const std::string label = ::testing::PrintToString(stored) + " for " + std::to_string(n);
        OneByOne reader(stored);
        const DecodedData expected = decode_data(reader, n, true, false);
        const SpanDecoded d = decode_span(stored, n, true);
        ASSERT_EQ(d.decoded.data, expected.data) << label;
        EXPECT_EQ(d.decoded.choice, expected.choice) << label;
        EXPECT_EQ(d.consumed, reader.pos) << label;
        EXPECT_EQ(d.overrun, reader.overrun) << label;
        EXPECT_EQ(d.bad_number, reader.bad) << label;
        SkippedData skipped;
        std::size_t consumed = 0;
        const bool whole = skip_in_window(stored, n, true, false, skipped, consumed);
        ASSERT_EQ(whole, !reader.overrun && !reader.bad) << label;
        if (whole) {
            EXPECT_EQ(consumed, reader.pos) << label;
            EXPECT_EQ(skipped.size, expected.data.size()) << label;
        }
    }
}

TEST(ScanData, NibblePatternRefusesDataItCannotGive) {
    EXPECT_FALSE(encode(Bytes{0x12, 0x34, 0x12, 0x35}, {Encoding::nibble, 4}));
    EXPECT_FALSE(encode(Bytes{0x12, 0x31, 0x23, 0x12, 0x31}, {Encoding::nibble, 3}))
        << "the nibble after the last whole repetition must be 0";
    EXPECT_FALSE(encode(Bytes{0x00}, {Encoding::nibble, 2})) << "N is 3 to 254";
    EXPECT_EQ(encode(Bytes{0, 0}, {Encoding::nibble, 9}), (Bytes{0x09, 0, 0, 0, 0, 0}))
        << "a pattern longer than the data is read and unused: written as zeros";
}

TEST(ScanData, SmallestEncodingIsChosen) {
    const struct {
        Bytes data;
        EncodingChoice expected;
        bool in_repeat_body;
    } cases[] = {
        {{0x3A, 0x0F, 0x99}, {Encoding::plain, 0}, false},
        {Bytes(64, 0x00), {Encoding::zero_runs, 0}, false},  // ties with nibble(3): earlier wins
        {Bytes(64, 0xFF), {Encoding::one_runs, 0}, false},
        {{0x00, 0xA5, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00}, {Encoding::bit_map, 0x00}, false},
        {{0x12, 0x34, 0x12, 0x34, 0x12, 0x34}, {Encoding::nibble, 4}, false},
        {{0x12, 0x31, 0x23, 0x12, 0x31, 0x23}, {Encoding::nibble, 3}, false},
    };
    for (const auto& c : cases) {
        const Encoded e = encode_smallest(c.data, c.in_repeat_body);
        EXPECT_EQ(e.choice, c.expected) << ::testing::PrintToString(c.data);
        EXPECT_EQ(decode_span(e.stored, c.data.size(), true).decoded.data, c.data);
        for (Encoding kind : {Encoding::plain, Encoding::zero_runs, Encoding::one_runs})
            EXPECT_LE(e.stored.size(), encode(c.data, {kind, 0})->size());
    }
}

TEST(ScanData, InARepeatBodyTheEncodingByteIsNever0x55) {
    // Two repetitions of an 85-nibble pattern, shorter than any other form.
    Bytes data(85, 0);
    for (std::size_t j = 0; j < 170; ++j) {
        const std::uint8_t nib = static_cast<std::uint8_t>((j % 85 * 7 + 3) % 16);
        data[j / 2] = static_cast<std::uint8_t>(data[j / 2] | (j % 2 == 0 ? nib << 4 : nib));
    }
    ASSERT_EQ(shortest_pattern(data, false), std::uint8_t{85});
    EXPECT_EQ(encode_smallest(data, false).stored[0], 0x55);
    EXPECT_NE(encode_smallest(data, true).stored[0], 0x55);
}

// Data of the shapes scan data has: uniform, almost uniform with a change
// at either end or inside, short repeating patterns (with and without a
// zero tail), and random bytes over small and full alphabets.
std::vector<Bytes> samples() {
    std::vector<Bytes> out;
    std::mt19937 rng(9);
    for (std::size_t n : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 31u, 64u, 171u, 1000u}) {
        out.push_back(Bytes(n, 0x00));
        out.push_back(Bytes(n, 0xFF));
        out.push_back(Bytes(n, 0x5A));
        if (n == 0) continue;
        Bytes tail(n, 0xFF);
        tail.back() = 0xE6;
        out.push_back(tail);
        Bytes head(n, 0xFF);
        head.front() = 0x0F;
        out.push_back(head);
        Bytes middle(n, 0x00);
        middle[n / 2] = 0x10;
        out.push_back(middle);
        for (unsigned period : {3u, 4u, 5u, 7u, 12u, 40u, 85u, 253u}) {
            Bytes pattern(n);
            std::vector<std::uint8_t> nibbles(period);
            for (auto& x : nibbles)
                x = static_cast<std::uint8_t>(rng() % 16);
            for (std::size_t j = 0; j < 2 * n; ++j) {
                const std::uint8_t v = nibbles[j % period];
                pattern[j / 2] =
                    static_cast<std::uint8_t>(j % 2 == 0 ? v << 4 : pattern[j / 2] | v);
            }
            out.push_back(pattern);
            // The nibbles after the last whole repetition zero.
            Bytes cut = pattern;
            const std::size_t covered = 2 * n / period * period;
            for (std::size_t j = covered; j < 2 * n; ++j) {
                cut[j / 2] =
                    static_cast<std::uint8_t>(j % 2 == 0 ? cut[j / 2] & 0x0F : cut[j / 2] & 0xF0);
            }
            out.push_back(cut);
        }
        for (unsigned alphabet : {2u, 3u, 256u}) {
            Bytes random(n);
            for (auto& b : random) {
                const unsigned pick = static_cast<unsigned>(rng() % alphabet);
                b = alphabet == 256 ? static_cast<std::uint8_t>(pick)
                                    : static_cast<std::uint8_t>(pick == 0   ? 0x00
                                                                : pick == 1 ? 0xFF
                                                                            : 0x7E);
            }
            out.push_back(random);
        }
    }
    return out;
}

// The shortest nibble pattern by trying every period, and the smallest
// encoding by encoding the data every way and taking the first of the
// shortest: what the linear-time search must find.
std::optional<std::uint8_t> pattern_by_trying_each(const Bytes& data, bool avoid_escape_byte) {
    for (unsigned period = 3; period <= 254; ++period)
        if (!(avoid_escape_byte && period == 0x55) &&
            encode(data, {Encoding::nibble, static_cast<std::uint8_t>(period)}))
            return static_cast<std::uint8_t>(period);
    return std::nullopt;
}

Encoded smallest_by_trying_each(const Bytes& data, bool avoid_escape_byte) {
    std::vector<EncodingChoice> choices = {{Encoding::plain, 0},
                                           {Encoding::zero_runs, 0},
                                           {Encoding::one_runs, 0},
                                           {Encoding::bit_map, best_fill(data)}};
    if (auto period = pattern_by_trying_each(data, avoid_escape_byte))
        choices.push_back({Encoding::nibble, *period});
    Encoded best;
    for (const EncodingChoice& choice : choices) {
        std::optional<Bytes> stored = encode(data, choice);
        if (stored && (best.stored.empty() || stored->size() < best.stored.size()))
            best = Encoded{choice, std::move(*stored)};
    }
    return best;
}

TEST(ScanData, SmallestEncodingIsTheFirstOfTheShortestOfEveryWay) {
    for (const Bytes& data : samples()) {
        for (const bool in_repeat_body : {false, true}) {
            const Encoded slow = smallest_by_trying_each(data, in_repeat_body);
            const Encoded fast = encode_smallest(data, in_repeat_body);
            ASSERT_EQ(fast.stored, slow.stored) << "size " << data.size();
            EXPECT_EQ(fast.choice, slow.choice) << "size " << data.size();
            EXPECT_EQ(shortest_pattern(data, in_repeat_body),
                      pattern_by_trying_each(data, in_repeat_body))
                << "size " << data.size();
        }
    }
}

}  // namespace
}  // namespace zok::format

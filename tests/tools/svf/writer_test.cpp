// The streaming writer's own encoder and CRC against the shared format
// model: the same smallest encoding, byte for byte, and the same integrity
// word.
#include "writer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zokformat/crc.h"
#include "zokformat/encoding.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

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

TEST(Writer, EncodesAsTheFormatModelChooses) {
    for (const Bytes& data : samples()) {
        Bytes mine;
        svf2zok::encode_smallest_into(data, mine);
        const zok::format::Encoded theirs = zok::format::encode_smallest(data, false);
        ASSERT_EQ(mine, theirs.stored) << "size " << data.size();
        const zok::format::SpanDecoded back = zok::format::decode_span(mine, data.size(), true);
        EXPECT_EQ(back.decoded.data, data);
        EXPECT_EQ(back.consumed, mine.size());
    }
}

TEST(Writer, CrcMatchesTheIntegrityWord) {
    std::mt19937 rng(12);
    for (std::size_t n : {0u, 1u, 9u, 1000u}) {
        Bytes data(n);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(rng());
        svf2zok::Crc crc;
        // In two pieces, as the writer flushes its buffer.
        crc.update(data.data(), n / 3);
        crc.update(data.data() + n / 3, n - n / 3);
        EXPECT_EQ(crc.value(), zok::format::crc16(data));
    }
}

}  // namespace

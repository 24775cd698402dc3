// SPDX-License-Identifier: Apache-2.0
// Numbers of a program file body: unsigned, 7 bits per byte, least
// significant group first, bit 7 set on every byte but the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zok::format {

using Bytes = std::vector<std::uint8_t>;

inline constexpr unsigned max_number_width = 5;

// A number exactly as stored. `raw` keeps every stored bit (up to 35 in five
// bytes) and `width` the byte count, so that a number written in more bytes
// than it needs, or with bits above bit 31 in its fifth byte, is kept as it
// is and written back the same.
struct Number {
    std::uint64_t raw = 0;
    unsigned width = 1;

    // What the player uses: 32 bits for FREQUENCY, the low 16 for the rest.
    std::uint32_t value() const { return static_cast<std::uint32_t>(raw); }
    std::uint16_t low16() const { return static_cast<std::uint16_t>(raw); }
    bool operator==(const Number&) const = default;
};

// Fewest bytes that hold raw (1 for 0).
unsigned minimal_width(std::uint64_t raw);
// raw in its fewest bytes.
Number make_number(std::uint64_t raw);
// True when raw can be stored in exactly width bytes (1 to 5).
bool number_fits(std::uint64_t raw, unsigned width);
bool is_minimal(const Number& n);

void append_number(Bytes& out, const Number& n);
// The same written at out, which has room for n.width bytes; where it ends.
std::uint8_t* write_number(std::uint8_t* out, const Number& n);

enum class NumberStatus {
    ok,
    too_long,   // a fifth byte with bit 7 set
    truncated,  // the bytes end before the last byte of the number
};

struct DecodedNumber {
    Number number;         // too_long: the bits of the five bytes read
    std::size_t size = 0;  // bytes consumed (for too_long: the five read)
    NumberStatus status = NumberStatus::ok;
};

// Reads one number from next(), which gives the next byte or -1 at the end.
template <typename Next>
DecodedNumber read_number(Next&& next) {
    DecodedNumber result;
    std::uint64_t raw = 0;
    for (unsigned i = 0; i < max_number_width; ++i) {
        const int byte = next();
        if (byte < 0) {
            result.size = i;
            result.status = NumberStatus::truncated;
            return result;
        }
        raw |= static_cast<std::uint64_t>(static_cast<unsigned>(byte) & 0x7Fu) << (7 * i);
        if ((static_cast<unsigned>(byte) & 0x80u) == 0) {
            result.number = Number{raw, i + 1};
            result.size = i + 1;
            return result;
        }
    }
    result.number = Number{raw, max_number_width};
    result.size = max_number_width;
    result.status = NumberStatus::too_long;
    return result;
}

DecodedNumber decode_number(std::span<const std::uint8_t> bytes);

}  // namespace zok::format

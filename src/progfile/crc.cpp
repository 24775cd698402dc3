// SPDX-License-Identifier: Apache-2.0
#include "progfile/crc.h"

#include <array>
#include <cstring>

namespace zok {

namespace {

// T[i]: i shifted right four times, XOR 0xA001 after every shift that moves
// out a 1.
constexpr std::array<std::uint16_t, 16> nibble_table = [] {
    std::array<std::uint16_t, 16> table{};
    for (unsigned i = 0; i < 16; ++i) {
        unsigned reg = i;
        for (int k = 0; k < 4; ++k)
            reg = (reg & 1u) != 0 ? (reg >> 1) ^ 0xA001u : reg >> 1;
        table[i] = static_cast<std::uint16_t>(reg);
    }
    return table;
}();

// Two nibble steps at once. The table is linear, so a byte step of register
// R with data d equals the zero-data step of R XOR d.
constexpr std::array<std::uint16_t, 256> byte_table = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reg = i;
        reg = (reg >> 4) ^ nibble_table[reg & 0x0Fu];
        reg = (reg >> 4) ^ nibble_table[reg & 0x0Fu];
        table[i] = static_cast<std::uint16_t>(reg);
    }
    return table;
}();

constexpr std::array<std::uint8_t, 256> reversed_bits = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b)
            r |= ((i >> b) & 1u) << (7u - b);
        table[i] = static_cast<std::uint8_t>(r);
    }
    return table;
}();

inline std::uint16_t step(std::uint16_t reg, std::uint8_t byte) {
    return static_cast<std::uint16_t>((reg >> 8) ^ byte_table[(reg ^ reversed_bits[byte]) & 0xFFu]);
}

// Long runs: the register held bit-reversed turns the reflected register fed
// with reversed bytes into a plain most-significant-bit-first register fed
// with the bytes as they are, which takes eight bytes a step through eight
// tables (table k: a byte followed by k zero bytes).
constexpr std::uint16_t reverse16(std::uint16_t v) {
    return static_cast<std::uint16_t>(reversed_bits[v & 0xFFu] << 8 | reversed_bits[v >> 8]);
}

using SliceTables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr SliceTables slice_tables = [] {
    SliceTables t{};
    for (unsigned i = 0; i < 256; ++i) {
        // The plain register after one byte i from zero is the reversed
        // reflected register after the reversed byte.
        t[0][i] = reverse16(byte_table[reversed_bits[i]]);
    }
    for (unsigned k = 1; k < 8; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned prev = t[k - 1][i];
            t[k][i] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
        }
    }
    return t;
}();

}  // namespace

std::uint16_t crc_step(std::uint16_t reg, std::uint8_t byte) {
    return step(reg, byte);
}

std::uint16_t crc_block(std::uint16_t reg, const std::uint8_t* data, std::size_t length) {
    if (length >= 16) {
        const SliceTables& t = slice_tables;
        unsigned plain = reverse16(reg);
        for (; length >= 8; data += 8, length -= 8) {
            std::uint8_t b[8];
            std::memcpy(b, data, 8);
            const unsigned x = plain ^ (unsigned{b[0]} << 8 | b[1]);
            plain = t[7][x >> 8] ^ t[6][x & 0xFFu] ^ t[5][b[2]] ^ t[4][b[3]] ^ t[3][b[4]] ^
                    t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
        }
        reg = reverse16(static_cast<std::uint16_t>(plain));
    }
    for (std::size_t i = 0; i < length; ++i)
        reg = step(reg, data[i]);
    return reg;
}

std::uint8_t reverse_bits(std::uint8_t byte) {
    return reversed_bits[byte];
}

}  // namespace zok

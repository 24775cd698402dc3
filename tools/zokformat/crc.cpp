// SPDX-License-Identifier: Apache-2.0
#include "zokformat/crc.h"

#include <array>

namespace zok::format {

namespace {

// T[i]: i shifted right four times, XOR 0xA001 after each shift that moves
// out a 1: the nibble table of the reflected polynomial.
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

// Both nibble steps of a byte at once: the table is linear, so a byte step
// of register R with data d is the zero-data step of R XOR d.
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

}  // namespace

std::uint8_t reverse_bits(std::uint8_t byte) {
    return reversed_bits[byte];
}

std::uint16_t crc16_update(std::uint16_t reg, std::span<const std::uint8_t> bytes) {
    unsigned r = reg;
    // Each byte enters bit-reversed, low nibble first.
    for (std::uint8_t byte : bytes)
        r = (r >> 8) ^ byte_table[(r ^ reversed_bits[byte]) & 0xFFu];
    return static_cast<std::uint16_t>(r);
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    return crc16_update(0, bytes);
}

std::uint16_t integrity_word(std::span<const std::uint8_t> file) {
    return file.size() <= 3 ? 0 : crc16(file.subspan(3));
}

}  // namespace zok::format

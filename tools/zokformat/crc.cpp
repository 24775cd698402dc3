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

std::uint8_t reversed(std::uint8_t byte) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b)
        r |= ((static_cast<unsigned>(byte) >> b) & 1u) << (7u - b);
    return static_cast<std::uint8_t>(r);
}

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    unsigned reg = 0;
    for (std::uint8_t byte : bytes) {
        // The byte enters bit-reversed, low nibble first.
        const unsigned r = reversed(byte);
        reg = (reg >> 4) ^ nibble_table[(reg ^ r) & 0x0Fu];
        reg = (reg >> 4) ^ nibble_table[(reg ^ (r >> 4)) & 0x0Fu];
    }
    return static_cast<std::uint16_t>(reg);
}

std::uint16_t integrity_word(std::span<const std::uint8_t> file) {
    return file.size() <= 3 ? 0 : crc16(file.subspan(3));
}

}  // namespace zok::format

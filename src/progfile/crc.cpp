#include "progfile/crc.h"

#include <array>

#include "interp/engine_state.h"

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

}  // namespace

void crc_update(std::uint8_t byte) {
    engine.crc_accumulator = step(engine.crc_accumulator, byte);
}

void crc_update_block(const std::uint8_t* data, std::size_t length) {
    std::uint16_t reg = engine.crc_accumulator;
    for (std::size_t i = 0; i < length; ++i)
        reg = step(reg, data[i]);
    engine.crc_accumulator = reg;
}

}  // namespace zok

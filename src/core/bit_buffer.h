// SPDX-License-Identifier: Apache-2.0
// Access to the bit strings held in pool buffers: bit i of a string is bit
// 7 - (i mod 8) of byte i / 8, and bit 0 is the first bit shifted.
#pragma once

#include <cstdint>

#include "core/engine_state.h"

namespace zok {

// A byte of a buffer; data that does not exist (no buffer, or beyond its
// capacity) reads as ones, the level an idle TDI line and BYPASS expect.
inline std::uint8_t buffer_byte(const Buffer& buffer, std::uint32_t index) {
    return index < buffer.capacity ? buffer.data[index] : std::uint8_t{0xFF};
}

inline std::uint8_t bit_of_byte(std::uint8_t byte, std::uint32_t bit_index) {
    return static_cast<std::uint8_t>((static_cast<unsigned>(byte) >> (7u - (bit_index & 7u))) & 1u);
}

inline std::uint32_t bytes_for_bits(std::uint32_t bits) {
    return (bits + 7u) / 8u;
}

}  // namespace zok

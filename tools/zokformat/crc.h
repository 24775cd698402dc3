// SPDX-License-Identifier: Apache-2.0
// The integrity word: a CRC over every byte after the word itself, computed
// by the player's own CRC (progfile/crc.h), so that the tools and the player
// share one set of tables.
#pragma once

#include <cstdint>
#include <span>

namespace zok::format {

// The player's running CRC over bytes, from 0: CRC-16 with polynomial 0x8005,
// no reflection and no final XOR, its 16 bits reversed. "123456789" gives
// 0x177F.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// The same CRC carried on from a running register, for output written in
// pieces: crc16(a + b) is crc16_update(crc16(a), b).
std::uint16_t crc16_update(std::uint16_t reg, std::span<const std::uint8_t> bytes);

// A byte with its bit order reversed: how a byte of an SVF value (least
// significant bit first) becomes a byte of a bit string (first bit in bit 7).
std::uint8_t reverse_bits(std::uint8_t byte);

// The integrity word of a whole file in the form with the marker: the CRC of
// every byte from offset 3 on (0 for a file of three bytes or fewer).
std::uint16_t integrity_word(std::span<const std::uint8_t> file);

}  // namespace zok::format

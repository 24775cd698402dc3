// The integrity word: a CRC over every byte after the word itself.
#pragma once

#include <cstdint>
#include <span>

namespace zok::format {

// The player's running CRC over bytes, from 0: CRC-16 with polynomial 0x8005,
// no reflection and no final XOR, its 16 bits reversed. "123456789" gives
// 0x177F.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// The integrity word of a whole file in the form with the marker: the CRC of
// every byte from offset 3 on (0 for a file of three bytes or fewer).
std::uint16_t integrity_word(std::span<const std::uint8_t> file);

}  // namespace zok::format

// SPDX-License-Identifier: Apache-2.0
// The integrity word's CRC: the reflected 4-bit table of polynomial 0xA001,
// fed with each byte's bits in reverse order; register starts at 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zok {

// Adds one byte to engine.crc_accumulator.
void crc_update(std::uint8_t byte);

// Adds a run of bytes to engine.crc_accumulator; the same as crc_update on
// each byte in turn.
void crc_update_block(const std::uint8_t* data, std::size_t length);

}  // namespace zok

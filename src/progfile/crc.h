// SPDX-License-Identifier: Apache-2.0
// The integrity word's CRC: the reflected 4-bit table of polynomial 0xA001,
// fed with each byte's bits in reverse order; register starts at 0.
//
// crc_step and crc_block take the register and give it back, over no engine
// state: the tools that write and list program files compile crc.cpp into
// their format library too, so the player and the tools share one set of
// tables. crc_update and crc_update_block carry engine.crc_accumulator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine_state.h"

namespace zok {

// The register after one byte.
std::uint16_t crc_step(std::uint16_t reg, std::uint8_t byte);

// The register after a run of bytes, carried on from reg (0 at the first
// byte after the integrity word); the same as crc_step on each byte in turn.
std::uint16_t crc_block(std::uint16_t reg, const std::uint8_t* data, std::size_t length);

// A byte with its bit order reversed, from the CRC's table.
std::uint8_t reverse_bits(std::uint8_t byte);

// Adds one byte to engine.crc_accumulator.
inline void crc_update(std::uint8_t byte) {
    engine.crc_accumulator = crc_step(engine.crc_accumulator, byte);
}

// Adds a run of bytes to engine.crc_accumulator.
inline void crc_update_block(const std::uint8_t* data, std::size_t length) {
    engine.crc_accumulator = crc_block(engine.crc_accumulator, data, length);
}

}  // namespace zok

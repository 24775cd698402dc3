// SPDX-License-Identifier: Apache-2.0
// Names and operand forms of every byte value a program file body gives a
// meaning: opcodes, scan operand codes, TAP states, version tags.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/opcodes.h"

namespace zok::format {

// What follows an opcode in the body.
enum class Operands : std::uint8_t {
    none,
    tap_state,  // one byte: a TAP state 0..6
    number,     // a number (FREQUENCY uses 32 bits, the others the low 16)
    step,       // one byte: a signed step (SHL, SHR)
    byte,       // one byte (RETRYMODE)
    pattern,    // HIR TIR HDR TDR: length; if not 0: operand byte, plain data, ENDDATA
    scan,       // SIR SDR SDR_CHAINED: length, operand list ended by ENDDATA
    blocksize,  // sub-code 0x60, number: repeat body size
    repeat,     // number: passes; then the repeat body
    text,       // PRINT COMMENT: number: count; then count bytes
    tryloop,    // number: tries; number: body size; then the body
    pairs,      // DIFFPAIRS: number: count; then count pairs of numbers
};

struct OpcodeInfo {
    std::uint8_t code;
    std::string_view name;  // as the listing writes it
    Operands operands;
};

std::span<const OpcodeInfo> opcode_table();
const OpcodeInfo* opcode_info(std::uint8_t code);
// Case-insensitive.
const OpcodeInfo* opcode_by_name(std::string_view name);

// TDI TDO MASK TDO_REUSE RMASK ENDDATA; empty for any other byte.
std::string_view operand_name(std::uint8_t code);
// Case-insensitive; false when name is none of them.
bool operand_by_name(std::string_view name, std::uint8_t* code);
// TDI TDO MASK RMASK carry data; TDO_REUSE and ENDDATA do not.
bool operand_has_data(std::uint8_t code);

inline constexpr std::uint8_t tap_state_count = 7;
// reset idle irpause drpause irshift drshift drcapture; empty past 6.
std::string_view tap_state_name(std::uint8_t code);
bool tap_state_by_name(std::string_view name, std::uint8_t* code);

inline constexpr std::uint8_t INTEGRITY_MARKER = 0x65;
inline constexpr std::size_t tag_size = 8;
inline constexpr std::array<std::string_view, 4> supported_tags = {"__ZOK2.0", "__ZOK3.0",
                                                                   "____12.0", "____12.1"};

// What a byte means where an opcode is expected but is none, for messages.
std::string_view misplaced_byte_name(std::uint8_t code);

bool equals_ignoring_case(std::string_view a, std::string_view b);

// "0x" and at least `digits` upper-case hexadecimal digits, for offsets in
// messages and listings, and for numbers of up to 35 bits.
std::string hex(std::uint64_t value, int digits = 4);
// The same written at out, which has room for max_hex_text characters;
// where it ends.
inline constexpr std::size_t max_hex_text = 2 + 16;
char* write_hex(char* out, std::uint64_t value, int digits = 4);
// A name in upper case (ASCII letters only).
std::string upper(std::string_view name);

}  // namespace zok::format

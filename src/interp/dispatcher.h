// SPDX-License-Identifier: Apache-2.0
// The opcode loop: reads a body one opcode at a time, carries out the simple
// opcodes itself and hands the others to their owners.
#pragma once

#include <cstdint>

#include "core/engine_state.h"

namespace zok {

// Runs until ENDFILE or ENDBLOCK (0) or the first non-zero handler result.
// At the program file level it first reads the leading body byte.
ResultCode dispatch_opcodes();

void print_from_file(std::uint16_t count);
void skip_bytes(std::uint16_t count);
ResultCode read_pair_table(std::uint16_t count);

// The low 16 bits of rate_hz / 1000, with 1 kHz meaning the 1000 kHz default
// and rates above 32767 kHz held at 32767.
std::int16_t tck_frequency_for(std::uint32_t rate_hz);

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
// The operand list that follows a scan's length: which data goes in, what is
// expected back, under which mask, and which bits are replaced.
#pragma once

#include <cstdint>

#include "core/engine_state.h"

namespace zok {

// Reads operands up to ENDDATA into their buffers and records them in
// scan_flags. 0 at ENDDATA, RESULT_FILE_ERROR otherwise.
ResultCode read_scan_operands();

// Moves the set bit of the first (scan_bits + 7) / 8 bytes of tdi_buffer by
// `count` positions: SHL toward bit 0, SHR toward the last bit. A bit moved
// out of the data is dropped.
void shift_tdi_bits(std::uint8_t direction, std::uint16_t count);

}  // namespace zok

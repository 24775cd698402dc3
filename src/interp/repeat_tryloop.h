// SPDX-License-Identifier: Apache-2.0
// REPEAT and TRYLOOP: a stored piece of the opcode stream run more than once,
// with next_byte switched to the stored copy by a scan_flags bit.
#pragma once

#include <cstdint>

#include "core/engine_state.h"

namespace zok {

// Copies block_size body bytes from the current source into block_buffer and
// runs them `count` times; FILE_ESCAPE operands take each pass's data from
// the source under the block. The last pass's result (0 when none ran).
ResultCode run_repeat_block(std::uint16_t count);

// Reads the body size and body, then runs it up to `tries` times until a try
// ends with 0 or a positive result. The last try's result (0 when none ran).
ResultCode run_tryloop(std::uint16_t tries);

}  // namespace zok

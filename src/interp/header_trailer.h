// SPDX-License-Identifier: Apache-2.0
// HIR, TIR, HDR and TDR: the fixed patterns that pad every later scan for
// the devices of the chain that are not addressed.
#pragma once

#include <cstdint>

#include "core/engine_state.h"

namespace zok {

// Reads the length and, when it is not 0, an operand byte (not examined),
// the plain pattern and ENDDATA. 0, or RESULT_FILE_ERROR for another
// terminator.
ResultCode define_header_trailer(std::uint8_t opcode);

}  // namespace zok

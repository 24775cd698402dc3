// SPDX-License-Identifier: Apache-2.0
// One SIR, SDR or SDR_CHAINED from start to end: entry walk, header,
// operands, data (plain, compared, or captured and written back), trailer
// and end state.
#pragma once

#include <cstdint>

#include "core/engine_state.h"

namespace zok {

// Compares a failed compare gets under RETRYMODE 3, after the first.
inline constexpr int COMPARE_RETRIES = 30;

ResultCode execute_scan(std::uint8_t opcode);

}  // namespace zok

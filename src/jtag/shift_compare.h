// SPDX-License-Identifier: Apache-2.0
// Shifting a scan while checking what the chain shifts out against the
// expected data under the mask; also the display and USERCODE check modes.
#pragma once

#include <cstdint>

#include "core/engine_state.h"

namespace zok {

// 0 match (or a USERCODE check that found a difference), -1 mismatch,
// 1 the USERCODE check found the code already in the device.
ResultCode shift_compare(std::uint16_t bits);

}  // namespace zok

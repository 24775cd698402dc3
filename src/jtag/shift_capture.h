// SPDX-License-Identifier: Apache-2.0
// First pass of a read-modify-write scan: shifts TDI in while building in
// tdo_buffer the data to write back (captured bits, TDI bits where RMASK is
// 1), then makes the first marked differential pair complementary.
#pragma once

#include <cstdint>

#include "core/engine_state.h"

namespace zok {

// Always 0, unless tdo_buffer cannot be grown (RESULT_FILE_ERROR).
ResultCode shift_capture(std::uint16_t bits);

}  // namespace zok

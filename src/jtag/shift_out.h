// SPDX-License-Identifier: Apache-2.0
// Plain shifting onto TDI: headers, trailers, and scan data with nothing to
// compare. The last bit is left on TDI unclocked: the caller's next clock
// (another pulse or the exit walk's first TMS-high clock) shifts it.
#pragma once

#include <cstdint>

#include "core/engine_state.h"

namespace zok {

// kind is HIR, TIR, HDR or TDR; a pattern whose buffer no longer exists is
// shifted as ones.
void shift_header_trailer(std::uint8_t kind, std::uint16_t bits);

// Shifts the first `bits` bits of tdi_buffer (ones where it holds none);
// with FLOW_CASCADE the last bit is clocked too. Always 0.
ResultCode shift_out(std::uint16_t bits);

}  // namespace zok

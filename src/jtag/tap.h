// SPDX-License-Identifier: Apache-2.0
// TAP walks between the seven states the engine names, replayed from fixed
// TMS sequences.
#pragma once

#include "core/engine_state.h"
#include "jtag/tap_walks.h"

namespace zok {

void tap_goto(TapState target);
void tap_reset();
void tap_reset_and_wait();

}  // namespace zok

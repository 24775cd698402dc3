// SPDX-License-Identifier: Apache-2.0
// zok-remote's platform: the simulated board's GPIO block and MSRs with a
// remote adapter behind the JTAG lines, and a time base on the host's clock.
#pragma once

#include "adapters.h"

namespace zok::remote {

// The board the primitives drive and the adapter behind it; the clock
// starts now. The cycle counter counts at `core_mhz` (the PLL register's
// clock) in the host's time, so the player's waits last what they ask for.
void install(sim::SimBoard& board, RemoteAdapter& adapter, unsigned core_mhz);
void uninstall();

}  // namespace zok::remote

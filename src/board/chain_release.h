// SPDX-License-Identifier: Apache-2.0
// A run of the hardware platform cut short: by a signal that ends the
// process (a Ctrl-C at the line, a dropped ssh session, a closed log pipe,
// a kill) or by a failed MSR access. The chain is then released rather
// than left driven: TCK is driven low, then TCK, TMS and TDI stop being
// driven and rest on the GPIO block's own pull resistors, TCK pulled down,
// TMS and TDI pulled up, the levels an IEEE 1149.1 device expects on a
// floating header. Driven outputs would also back-power a target whose
// supply is off. A run that ends normally keeps what it left on the pins.
#pragma once

#include <csignal>
#include <cstdint>

namespace zok {

// The signals caught once the board has passed its checks.
inline constexpr int CUT_SHORT_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};
inline constexpr unsigned CUT_SHORT_SIGNAL_COUNT = 5;

// The port writes of the release, in order.
inline constexpr unsigned RELEASE_PORT_WRITES = 11;

// From platform_open, once every check has passed and before the first port
// access: the release will only ever write to the GPIO block the probe
// found at `probed_base`, and the signals are caught from now on. 0 or an
// errno value.
int chain_release_arm(std::uint16_t probed_base);

// True once a port has been written: from then on the pins are driven by
// this process.
bool jtag_pins_driven();

// The release: TCK driven low (the clear pattern to its output value
// register, twice, as every drive), then for TCK the pull-up off, the
// pull-down on and the output off, for TMS and TDI the pull-down off, the
// pull-up on and the output off; each write with the pin's own set or
// clear pattern, so no other pin of the bank changes. Only when the pins
// were driven at the probed block; true when it was done. Safe in a signal
// handler.
bool release_jtag_pins();

// A failed MSR access during the run ends it here: the release, the
// cause (e.g. "MSR 0x00001910 (the cycle counter) cannot be read (...)")
// with where the run stood on standard error, exit code 1.
[[noreturn]] void end_run_on_msr_failure(const char* cause);

}  // namespace zok

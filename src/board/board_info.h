// SPDX-License-Identifier: Apache-2.0
// zok --board-info: the board as it stands, for the person who sets up a
// line before its first run. It only reads: no pin is driven, no register
// of the GPIO block and no MSR is written, so it can run on a board whose
// pins another program set up, or with a target attached.
#pragma once

namespace zok {

// Prints the report on standard output: the processor check, the core clock
// from the PLL register, the GPIO base register as read, each JTAG pin's
// configuration from the block's registers, the kernel's users of the four
// pins, the time of 100,000 reads of the read-back register and the TCK
// rates that gives for both pin protocols. The exit code: 0 when all of it
// could be read, 1 when the board cannot be looked at (not a Geode LX, no
// MSR device or port I/O, no GPIO block at the base the register names).
int board_info();

// Reads of the read-back register the report times.
inline constexpr unsigned BOARD_INFO_TIMED_READS = 100000;

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
// The lean pin protocol that --fast-pins chooses in place of the standard
// one. The GPIO block lets a scan do with far fewer port accesses than two
// writes a drive and two reads a sample:
// - TMS shares TCK's output value register (low bank), so a TMS change
//   rides in the same set/clear write that lowers TCK;
// - TDI lives in the high bank and is written only when its level changes;
// - TDO is one read of the read-back register, and only for bits that are
//   compared or captured.
// Rules every write keeps: one atomic set/clear write of an output value
// register that never names both halves of one pin; a write that raises
// TCK changes nothing else; TMS and TDI change only while TCK is low; TDO
// is read after the previous falling edge and before the next rising one;
// a write that would change no level is left out. The levels last written
// are known because, once board_init has driven all three lines low, no
// one else writes them (the start-up check of the pins' kernel users).
// Each TCK level lasts at least half the period tck_frequency asks, timed
// on the processor's cycle stamp, and at least one port access.
#pragma once

#include <cstdint>

#include "board/gpio.h"
#include "board/platform.h"

namespace zok {

// Sets the lean protocol's levels and clock up, once the pins are set up
// (board_init calls it when fast_pins is on): all three lines low, and the
// core clock that turns cycle stamps into time.
void fast_pins_start();

inline constexpr PinAddress FAST_TCK = pin_address(ROLE_TCK);
inline constexpr PinAddress FAST_TMS = pin_address(ROLE_TMS);
static_assert(FAST_TCK.bank == FAST_TMS.bank, "TMS rides on TCK's writes only in the same bank");

// One TCK cycle, high then low, on the low bank's output value port.
inline void fast_pulse(std::uint16_t port, std::uint32_t half) {
    fast_edge(port, FAST_TCK.set_pattern, half);
    fast_edge(port, FAST_TCK.clear_pattern, half);
}

// A TMS walk of `clocks` levels (first in bit 7 of `pattern`), then TMS and
// TDI low: each level is set while TCK is low, by the write that lowered
// TCK for the clock before (or by a write of its own for the first), and
// TMS goes low with the last falling edge. 2 x clocks writes, plus one for
// a first TMS level that differs and one for a TDI that was high.
void fast_walk(std::uint8_t pattern, std::uint8_t clocks);

}  // namespace zok

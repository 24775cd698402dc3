// SPDX-License-Identifier: Apache-2.0
// Shifting a scan while checking what the chain shifts out against the
// expected data under the mask; also the display and USERCODE check modes.
#pragma once

#include <bit>
#include <cstdint>

#include "board/gpio.h"
#include "core/engine_state.h"

namespace zok {

// TDO's bit in the read-back value.
inline constexpr unsigned TDO_SHIFT =
    static_cast<unsigned>(std::countr_zero(DataPins::tdo.set_pattern));

// The sampled TDO bit of a shift loop as a number, 0 or 1, taken by a
// shift: a truth value lets the compiler test it with a jump, and on data
// that changes from bit to bit half of those jumps are mispredicted. The
// same reads as DataPins::sample_tdo: two, or under --fast-pins one, late
// in TCK's low level. Also used by shift_capture.
template <bool Fast>
inline unsigned sample_tdo_bit_as(const DataPins& pins) {
    if constexpr (Fast)
        fast_await_edge(pins.half);
    else
        (void)port_in32(pins.tdo_port);
    return (port_in32(pins.tdo_port) >> TDO_SHIFT) & 1u;
}
inline unsigned sample_tdo_bit(const DataPins& pins) {
    if (fast_pins) [[unlikely]]
        return sample_tdo_bit_as<true>(pins);
    return sample_tdo_bit_as<false>(pins);
}

// 0 match (or a USERCODE check that found a difference), -1 mismatch,
// 1 the USERCODE check found the code already in the device.
ResultCode shift_compare(std::uint16_t bits);

}  // namespace zok

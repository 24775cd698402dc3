// SPDX-License-Identifier: Apache-2.0
#include "board/fast_pins.h"

#include "board/timebase.h"
#include "core/engine_state.h"

namespace zok {

bool fast_pins = false;
FastPinState fast_state;

void fast_pins_start() {
    fast_state.tms = 0;
    fast_state.tdi = 0;
    // Stamps count core cycles: the clock the waits use.
    fast_state.core_mhz = cpu_mhz();
    fast_state.edge_at = cycle_stamp();
}

namespace {

constexpr PinAddress FAST_TDI = pin_address(ROLE_TDI);

std::uint32_t tms_pattern(std::uint8_t level) {
    return level != 0 ? FAST_TMS.set_pattern : FAST_TMS.clear_pattern;
}

}  // namespace

void fast_walk(std::uint8_t pattern, std::uint8_t clocks) {
    const std::uint16_t low_bank = pin_port(FAST_TCK, GPIO_OUT_VAL);
    const std::uint16_t high_bank = pin_port(FAST_TDI, GPIO_OUT_VAL);
    const std::uint32_t half = fast_half_period(engine.tck_frequency);
    std::uint8_t tms = fast_state.tms;
    const auto level_at = [pattern, clocks](unsigned i) -> std::uint8_t {
        if (i >= clocks) return 0;
        return static_cast<std::uint8_t>((static_cast<unsigned>(pattern) >> (7u - i)) & 1u);
    };
    if (clocks == 0) {
        // No walk to make: TDI and TMS low all the same, in that order.
        fast_drive_tdi(high_bank, FAST_TDI, 0);
        if (tms != 0) port_out32(low_bank, tms_pattern(0));
        fast_state.tms = 0;
        return;
    }
    if (level_at(0) != tms) {
        tms = level_at(0);
        port_out32(low_bank, tms_pattern(tms));
    }
    for (unsigned i = 0; i < clocks; ++i) {
        fast_edge(low_bank, FAST_TCK.set_pattern, half);
        // The falling edge carries the next level, or TMS low after the last.
        const std::uint8_t next = level_at(i + 1u);
        std::uint32_t fall = FAST_TCK.clear_pattern;
        if (next != tms) {
            fall |= tms_pattern(next);
            tms = next;
        }
        fast_edge(low_bank, fall, half);
    }
    fast_state.tms = 0;
    fast_drive_tdi(high_bank, FAST_TDI, 0);
}

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
#include "jtag/tap.h"

#include "board/fast_pins.h"
#include "board/gpio.h"
#include "jtag/clock.h"

namespace zok {

void tap_goto(TapState target) {
    if (engine.current_state == target && target != RESET) return;
    const Walk walk = walk_for(engine.current_state, target);
    engine.current_state = target;
    if (fast_pins) {
        fast_walk(walk.pattern, walk.clocks);
        engine.tck_cycles += walk.clocks;
        return;
    }
    for (unsigned i = 0; i < walk.clocks; ++i) {
        pin_write(ROLE_TMS, static_cast<std::uint8_t>((walk.pattern >> (7 - i)) & 1u));
        pulse_tck();
    }
    pin_write(ROLE_TDI, 0);
    pin_write(ROLE_TMS, 0);
}

void tap_reset() {
    tap_goto(RESET);
}

void tap_reset_and_wait() {
    tap_goto(RESET);
    wait_delay(1000);
}

}  // namespace zok

// TCK cycles and delays: the JTAG engine's notion of time.
#pragma once

#include <cstdint>

#include "board/gpio.h"
#include "interp/engine_state.h"

namespace zok {

// Pin writes per third of a TCK cycle. Slow rates are made by repeating
// writes; there is no timer behind TCK. A rate of 0 kHz (a FREQUENCY below
// 1000 Hz) stretches like 1 kHz.
inline unsigned tck_stretch_count(std::int16_t khz) {
    if (khz >= 900) return 1;
    return 1000u / static_cast<unsigned>(khz > 0 ? khz : 1) + 2u;
}

// One TCK cycle, high then low; TMS and TDI are not touched.
inline void pulse_tck() {
    const unsigned count = tck_stretch_count(engine.tck_frequency);
    for (unsigned i = 0; i < count; ++i)
        pin_write(ROLE_TCK, 1);
    for (unsigned i = 0; i < 2 * count; ++i)
        pin_write(ROLE_TCK, 0);
}

void run_clocks(std::uint16_t count);

// A DELAY operand: bit 15 set gives milliseconds in the low 15 bits, else
// microseconds (waited in whole milliseconds, at least one). The -t factor
// multiplies the result.
void wait_delay(std::uint16_t operand);

}  // namespace zok

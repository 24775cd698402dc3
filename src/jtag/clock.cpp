// SPDX-License-Identifier: Apache-2.0
#include "jtag/clock.h"

#include "board/timebase.h"

namespace zok {

void run_clocks(std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i)
        pulse_tck();
}

void wait_delay(std::uint16_t operand) {
    std::uint32_t ms = 0;
    if ((operand & 0x8000u) != 0) {
        ms = operand & 0x7FFFu;
    } else {
        ms = operand / 1000u;
        if (ms == 0) ms = 1;
    }
    if (engine.delay_percent != 0) {
        const std::uint32_t factor = 1u + engine.delay_percent / 100u;
        ms *= factor;  // at most 32767 x 656: no overflow
    }
    // A product past 65535 ms is waited in whole, in pieces the time base
    // takes: cut to its low 16 bits, -t 200 would turn a 21846 ms erase
    // wait into 2 ms, and a device not given its erase time can still
    // verify on the line and fail in the field.
    do {
        const std::uint32_t piece = ms < 0xFFFFu ? ms : 0xFFFFu;
        delay_ms(static_cast<std::uint16_t>(piece));
        ms -= piece;
    } while (ms != 0);
}

}  // namespace zok

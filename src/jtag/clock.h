// SPDX-License-Identifier: Apache-2.0
// TCK cycles and delays: the JTAG engine's notion of time.
#pragma once

#include <cstdint>
#include <type_traits>

#include "board/fast_pins.h"
#include "board/gpio.h"
#include "core/engine_state.h"

namespace zok {

// Pin writes per third of a TCK cycle. Slow rates are made by repeating
// writes; there is no timer behind TCK. A rate of 0 kHz (a FREQUENCY below
// 1000 Hz) stretches like 1 kHz.
inline unsigned tck_stretch_count(std::int16_t khz) {
    if (khz >= 900) return 1;
    return 1000u / static_cast<unsigned>(khz > 0 ? khz : 1) + 2u;
}

// How a shift loop drives the pins: the standard protocol with a TCK level
// of one drive, the same stretched by repeated drives (slow rates), or the
// lean protocol of --fast-pins.
enum class PinProtocol : std::uint8_t { standard, stretched, fast };

// TCK cycles with the port and the stretch worked out once, for loops that
// clock many bits (neither changes while a scan shifts).
struct TckClock {
    static constexpr PinAddress pin = pin_address(ROLE_TCK);
    std::uint16_t port = pin_port(pin, GPIO_OUT_VAL);
    unsigned count = tck_stretch_count(engine.tck_frequency);
    // Under --fast-pins each level lasts at least this many cycle stamps.
    std::uint32_t half = fast_pins ? fast_half_period(engine.tck_frequency) : 0u;

    // The cycles go to the run's count when the clock goes: a count kept
    // here stays in a register through a shift loop, where one kept in the
    // engine would be a store per bit.
    mutable std::uint32_t cycles = 0;

    TckClock() = default;
    TckClock(const TckClock&) = delete;
    TckClock& operator=(const TckClock&) = delete;
    ~TckClock() { engine.tck_cycles += cycles; }

    // One TCK cycle, high then low; TMS and TDI are not touched.
    template <PinProtocol P>
    void pulse_as() const {
        ++cycles;
        if constexpr (P == PinProtocol::fast) {
            fast_pulse(port, half);
        } else if constexpr (P == PinProtocol::standard) {
            port_drive(port, pin, 1);
            port_drive(port, pin, 0);
            port_drive(port, pin, 0);
        } else {
            for (unsigned i = 0; i < count; ++i)
                port_drive(port, pin, 1);
            for (unsigned i = 0; i < 2 * count; ++i)
                port_drive(port, pin, 0);
        }
    }
    void pulse() const {
        if (fast_pins) [[unlikely]] {
            pulse_as<PinProtocol::fast>();
            return;
        }
        if (count == 1) [[likely]] {
            pulse_as<PinProtocol::standard>();
            return;
        }
        pulse_as<PinProtocol::stretched>();
    }
    // The protocol of this clock, the same for every bit of a scan.
    PinProtocol protocol() const {
        if (fast_pins) return PinProtocol::fast;
        return count == 1 ? PinProtocol::standard : PinProtocol::stretched;
    }
};

// Calls `loop` with the pin protocol of `tck` as a constant
// (std::integral_constant<PinProtocol, P>), so that a shift loop is
// compiled once for each protocol and tests none of it per bit; the port
// accesses are those of pulse, drive_tdi and sample_tdo.
template <class Loop>
decltype(auto) with_pin_protocol(const TckClock& tck, Loop&& loop) {
    switch (tck.protocol()) {
        case PinProtocol::fast:
            return loop(std::integral_constant<PinProtocol, PinProtocol::fast>{});
        case PinProtocol::stretched:
            return loop(std::integral_constant<PinProtocol, PinProtocol::stretched>{});
        case PinProtocol::standard:
            break;
    }
    return loop(std::integral_constant<PinProtocol, PinProtocol::standard>{});
}

inline void pulse_tck() {
    TckClock{}.pulse();
}

void run_clocks(std::uint16_t count);

// A DELAY operand: bit 15 set gives milliseconds in the low 15 bits, else
// microseconds (waited in whole milliseconds, at least one). The -t factor
// multiplies the result.
void wait_delay(std::uint16_t operand);

}  // namespace zok

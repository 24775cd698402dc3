// SPDX-License-Identifier: Apache-2.0
// The JTAG pins on the companion device's GPIO block: which GPIO carries
// which JTAG role, and how a pin is configured, driven and sampled.
#pragma once

#include <cstdint>

#include "board/platform.h"
#include "core/engine_state.h"

namespace zok {

inline constexpr std::uint32_t pin_table[8] = {6, 5, 27, 25, 1, 20, 21, 26};

// Role map: the pin_table index of each JTAG signal.
inline constexpr std::uint8_t ROLE_TCK = 0;
inline constexpr std::uint8_t ROLE_TMS = 1;
inline constexpr std::uint8_t ROLE_TDI = 2;
inline constexpr std::uint8_t ROLE_TDO = 3;

// Register offsets within a bank.
inline constexpr std::uint16_t GPIO_OUT_VAL = 0x00;
inline constexpr std::uint16_t GPIO_OUT_EN = 0x04;
inline constexpr std::uint16_t GPIO_OUT_AUX1 = 0x10;
inline constexpr std::uint16_t GPIO_OUT_AUX2 = 0x14;
inline constexpr std::uint16_t GPIO_PULL_UP_EN = 0x18;
inline constexpr std::uint16_t GPIO_PULL_DOWN_EN = 0x1C;
inline constexpr std::uint16_t GPIO_IN_EN = 0x20;
inline constexpr std::uint16_t GPIO_READ_BACK = 0x30;
inline constexpr std::uint16_t GPIO_LOCK_EN = 0x3C;

inline constexpr std::uint32_t MSR_GPIO_BASE = 0x5140000C;
inline constexpr std::uint32_t MSR_BALL_OPTIONS = 0x51400015;

// I/O port of the GPIO block, found once by gpio_locate.
extern std::uint16_t gpio_base;

struct PinAddress {
    std::uint16_t bank;           // 0x00 for GPIO 0-15, 0x80 for GPIO 16-31
    std::uint32_t set_pattern;    // 1 << b
    std::uint32_t clear_pattern;  // 1 << (b + 16)
};

constexpr PinAddress pin_address(std::uint8_t index) {
    std::uint32_t n = pin_table[index & 7u];
    std::uint32_t bit = n & 15u;
    return PinAddress{static_cast<std::uint16_t>(n >= 16 ? 0x80 : 0x00), 1u << bit,
                      1u << (bit + 16)};
}

inline std::uint16_t pin_port(const PinAddress& pin, std::uint16_t offset) {
    return static_cast<std::uint16_t>(gpio_base + pin.bank + offset);
}

void board_init();
void gpio_locate();
void pin_reset(std::uint8_t index);
void pin_make_output(std::uint8_t index);
void pin_make_input(std::uint8_t index);
void pin_mode_gpio(std::uint16_t index);
void pin_mode_lpc(std::uint16_t index);

// A drive is exactly two writes of the output value register. The level
// picks the pattern, not the code path: scan data gives no branch to mispredict.
inline void port_drive(std::uint16_t port, const PinAddress& pin, std::uint8_t level) {
    const std::uint32_t pattern = level != 0 ? pin.set_pattern : pin.clear_pattern;
    port_out32(port, pattern);
    port_out32(port, pattern);
}

// Two reads of the read-back register; the first only settles the input.
inline std::uint8_t port_sample(std::uint16_t port, const PinAddress& pin) {
    (void)port_in32(port);
    return (port_in32(port) & pin.set_pattern) != 0 ? 1 : 0;
}

// The lean pin protocol of --fast-pins (board/fast_pins.h tells its rules):
// the pieces that every bit uses.
extern bool fast_pins;  // chosen once, before board_init; tested on every bit

struct FastPinState {
    std::uint8_t tms = 0;  // levels last written; board_init leaves them low
    std::uint8_t tdi = 0;
    std::uint64_t edge_at = 0;     // cycle stamp taken right after the last TCK edge
    std::uint32_t core_mhz = 600;  // read from the PLL register when the protocol starts
};
extern FastPinState fast_state;

// Returns once `half` stamps have passed since the last TCK edge. A stamp
// that went back (a counter set to 0) counts as long past.
inline void fast_await_edge(std::uint32_t half) {
    const std::uint64_t since = fast_state.edge_at;
    while (cycle_stamp() - since < half) {
    }
}

// A TCK edge: one write, once the level before it has lasted `half`.
inline void fast_edge(std::uint16_t port, std::uint32_t value, std::uint32_t half) {
    fast_await_edge(half);
    port_out32(port, value);
    fast_state.edge_at = cycle_stamp();
}

// TDI to `level` (0 or 1) with one write, or none when it is there.
inline void fast_drive_tdi(std::uint16_t port, const PinAddress& pin, std::uint8_t level) {
    if (level == fast_state.tdi) return;
    fast_state.tdi = level;
    port_out32(port, level != 0 ? pin.set_pattern : pin.clear_pattern);
}

// TDO read once, late in TCK's low level.
inline std::uint8_t fast_sample_tdo(std::uint16_t port, const PinAddress& pin, std::uint32_t half) {
    fast_await_edge(half);
    return (port_in32(port) & pin.set_pattern) != 0 ? 1 : 0;
}

// Cycle stamps a TCK level lasts at the rate `khz`, rounded up so the
// period is never shorter than asked; a rate of 0 or below counts as
// 1 kHz, as the standard protocol's stretch takes it.
inline std::uint32_t fast_half_period(std::int16_t khz) {
    const std::uint32_t rate = khz > 0 ? static_cast<std::uint32_t>(khz) : 1u;
    return (fast_state.core_mhz * 1000u + 2u * rate - 1u) / (2u * rate);
}

inline void pin_write(std::uint8_t role, std::uint8_t level) {
    const PinAddress pin = pin_address(role);
    port_drive(pin_port(pin, GPIO_OUT_VAL), pin, level);
}

inline void pin_drive_high(std::uint8_t index) {
    pin_write(index, 1);
}
inline void pin_drive_low(std::uint8_t index) {
    pin_write(index, 0);
}

inline std::uint8_t pin_read(std::uint8_t index) {
    const PinAddress pin = pin_address(index);
    return port_sample(pin_port(pin, GPIO_READ_BACK), pin);
}

inline std::uint8_t pin_read_tdo() {
    return pin_read(ROLE_TDO);
}

// The TDI and TDO ports of a shift loop, worked out once per scan: the GPIO
// base is found at start-up and does not move while bits are shifted, but
// the compiler must assume every port call may change it.
struct DataPins {
    static constexpr PinAddress tdi = pin_address(ROLE_TDI);
    static constexpr PinAddress tdo = pin_address(ROLE_TDO);
    std::uint16_t tdi_port = pin_port(tdi, GPIO_OUT_VAL);
    std::uint16_t tdo_port = pin_port(tdo, GPIO_READ_BACK);
    // TCK's half period under --fast-pins; the lean protocol reads TDO
    // once it has passed since the falling edge.
    std::uint32_t half = fast_pins ? fast_half_period(engine.tck_frequency) : 0u;

    // Callers pass 0 or 1. The loops of long scans choose the protocol
    // once (with_pin_protocol, jtag/clock.h) and call the forms for it, so
    // no bit tests fast_pins.
    template <bool Fast>
    void drive_tdi_as(std::uint8_t level) const {
        if constexpr (Fast)
            fast_drive_tdi(tdi_port, tdi, level);
        else
            port_drive(tdi_port, tdi, level);
    }
    template <bool Fast>
    std::uint8_t sample_tdo_as() const {
        if constexpr (Fast)
            return fast_sample_tdo(tdo_port, tdo, half);
        else
            return port_sample(tdo_port, tdo);
    }
    void drive_tdi(std::uint8_t level) const {
        if (fast_pins) [[unlikely]] {
            drive_tdi_as<true>(level);
            return;
        }
        drive_tdi_as<false>(level);
    }
    std::uint8_t sample_tdo() const {
        if (fast_pins) [[unlikely]]
            return sample_tdo_as<true>();
        return sample_tdo_as<false>();
    }
};

}  // namespace zok

// The JTAG pins on the companion device's GPIO block: which GPIO carries
// which JTAG role, and how a pin is configured, driven and sampled.
#pragma once

#include <cstdint>

#include "board/platform.h"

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

// A drive is exactly two writes of the output value register.
inline void pin_drive_high(std::uint8_t index) {
    const PinAddress pin = pin_address(index);
    const std::uint16_t port = pin_port(pin, GPIO_OUT_VAL);
    port_out32(port, pin.set_pattern);
    port_out32(port, pin.set_pattern);
}

inline void pin_drive_low(std::uint8_t index) {
    const PinAddress pin = pin_address(index);
    const std::uint16_t port = pin_port(pin, GPIO_OUT_VAL);
    port_out32(port, pin.clear_pattern);
    port_out32(port, pin.clear_pattern);
}

inline void pin_write(std::uint8_t role, std::uint8_t level) {
    if (level != 0) {
        pin_drive_high(role);
    } else {
        pin_drive_low(role);
    }
}

// Two reads of the read-back register; the first only settles the input.
inline std::uint8_t pin_read(std::uint8_t index) {
    const PinAddress pin = pin_address(index);
    const std::uint16_t port = pin_port(pin, GPIO_READ_BACK);
    (void)port_in32(port);
    return (port_in32(port) & pin.set_pattern) != 0 ? 1 : 0;
}

inline std::uint8_t pin_read_tdo() {
    return pin_read(ROLE_TDO);
}

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
#include "board/gpio.h"

#include <cstdio>

#include "board/fast_pins.h"

namespace zok {

// Sets up the four JTAG pins through port writes and switches two balls between GPIO and LPC mode
// through an MSR. board_init must locate the block first, because pin_port adds gpio_base to each
// offset; it then resets the pins before giving them a direction.
std::uint16_t gpio_base = 0;

void gpio_locate() {
    std::uint32_t low = 0;
    msr_read(MSR_GPIO_BASE, &low, nullptr);
    // The cast keeps the low 16 bits, the width of an I/O port number.
    gpio_base = static_cast<std::uint16_t>(low);
}

void pin_reset(std::uint8_t index) {
    const PinAddress pin = pin_address(index);
    // For index 0 (GPIO 6) each write is 1 << 22, which names no other pin of the bank.
    for (std::uint16_t offset = 0x00; offset <= 0x3C; offset += 4) {
        port_out32(pin_port(pin, offset), pin.clear_pattern);
    }
    port_out32(pin_port(pin, GPIO_LOCK_EN), 0);
    for (std::uint16_t offset = 0x28; offset <= 0x4C; offset += 4) {
        port_out32(pin_port(pin, offset), pin.clear_pattern);
    }
}

void pin_make_output(std::uint8_t index) {
    const PinAddress pin = pin_address(index);
    port_out32(pin_port(pin, GPIO_OUT_AUX1), pin.clear_pattern);
    port_out32(pin_port(pin, GPIO_OUT_AUX2), pin.clear_pattern);
    port_out32(pin_port(pin, GPIO_IN_EN), pin.clear_pattern);
    // Enabled last, with both auxiliary outputs off; after pin_reset the output value is clear, so
    // the pin starts low.
    port_out32(pin_port(pin, GPIO_OUT_EN), pin.set_pattern);
}

void pin_make_input(std::uint8_t index) {
    const PinAddress pin = pin_address(index);
    port_out32(pin_port(pin, GPIO_OUT_AUX1), pin.clear_pattern);
    port_out32(pin_port(pin, GPIO_OUT_AUX2), pin.clear_pattern);
    port_out32(pin_port(pin, GPIO_OUT_EN), pin.clear_pattern);
    port_out32(pin_port(pin, GPIO_IN_EN), pin.set_pattern);
}

void board_init() {
    gpio_locate();
    for (std::uint8_t index = 0; index < 4; ++index)
        pin_reset(index);
    pin_make_input(ROLE_TDO);
    pin_make_output(ROLE_TCK);
    pin_make_output(ROLE_TMS);
    pin_make_output(ROLE_TDI);
    // Comes last because it records TMS and TDI as low, which the resets have made true.
    if (fast_pins) fast_pins_start();
}

namespace {

// Index 5 is the LPC_LDRQ ball, index 6 the SERIRQ ball; any other index
// reads the ball options back unchanged.
void switch_ball(std::uint16_t index, bool to_lpc) {
    std::uint32_t bit = 0;
    if (index == 5) {
        bit = 0x10;
        std::printf(to_lpc ? "\nSwitching LPC_LDRQ to LPC mode"
                           : "\nSwitching LPC_LDRQ to GPIO mode");
    } else if (index == 6) {
        bit = 0x20;
        std::printf(to_lpc ? "\nSwitching SERIRQ to LPC mode" : "\nSwitching SERIRQ to GPIO mode");
    }
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    // Both halves are read so that the write changes one bit of low and puts high back as it was.
    msr_read(MSR_BALL_OPTIONS, &low, &high);
    low = to_lpc ? (low | bit) : (low & ~bit);
    msr_write(MSR_BALL_OPTIONS, low, high);
}

}  // namespace

void pin_mode_gpio(std::uint16_t index) {
    switch_ball(index, false);
}
void pin_mode_lpc(std::uint16_t index) {
    switch_ball(index, true);
}

}  // namespace zok

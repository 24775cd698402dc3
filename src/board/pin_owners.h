// SPDX-License-Identifier: Apache-2.0
// Whether the kernel, or another process, holds one of the JTAG pins. On
// these boards the kernel's cs5535-gpio driver registers the CS5536's GPIO
// block as a GPIO chip, and board support code may claim its lines for
// LEDs and buttons; a LED trigger on TCK would clock the chain in the middle
// of a scan. Asked through the GPIO character device's chip and line info
// requests, which change nothing.
#pragma once

#include <cstdint>

#include "board/machine.h"

namespace zok {

// The label the kernel's driver gives the CS5536's GPIO chip.
inline constexpr const char CS5536_GPIO_CHIP_LABEL[] = "cs5535-gpio";

struct JtagPin {
    std::uint32_t gpio;  // the GPIO number, the chip's line offset
    const char* role;    // "TCK", "TMS", "TDI", "TDO"
};

// The four JTAG pins in role order, from the pin driver's table.
extern const JtagPin JTAG_PINS[4];

struct PinOwners {
    // A device of a chip labelled as the CS5536's: its number, N of
    // /dev/gpiochipN. -1 when there is none (no such chip, no GPIO
    // character device at all).
    int chip = -1;
    bool used[4] = {};  // by JTAG_PINS index
    char consumer[4][GPIO_NAME_BYTES] = {};
    // A device or a request that failed, so that who holds the pins is
    // unknown: 0, or the errno value with the device and, for a line
    // request, the JTAG_PINS index (-1 for the chip's own requests).
    int error = 0;
    int failed_chip = -1;
    int failed_pin = -1;
};

// Asks every GPIO character device which chip it is and, of the CS5536's,
// who holds each JTAG pin.
PinOwners read_pin_owners();

// Null when the JTAG pins are free (or no CS5536 chip is known to the
// kernel), else the reason to refuse: each pin held, with its GPIO number,
// its JTAG role and its holder's name, or the request that failed.
const char* pin_owner_refusal(const PinOwners& owners);

}  // namespace zok

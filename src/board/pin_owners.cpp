// SPDX-License-Identifier: Apache-2.0
#include "board/pin_owners.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board/gpio.h"

namespace zok {

// Decides whether the JTAG pins are free for a run and words the refusal when they are not.
// read_pin_owners walks the GPIO chips up to the first one labelled as the CS5536's and records
// each pin's state or the first failure in a PinOwners. pin_owner_refusal turns that record into
// text, built piece by piece through add in one static buffer, so a later call overwrites the text
// an earlier one returned.
const JtagPin JTAG_PINS[4] = {
    {pin_table[ROLE_TCK], "TCK"},
    {pin_table[ROLE_TMS], "TMS"},
    {pin_table[ROLE_TDI], "TDI"},
    {pin_table[ROLE_TDO], "TDO"},
};

namespace {

// More GPIO chips than this on a Geode LX board would be a strange board;
// the CS5536's is registered early and has a low number.
constexpr unsigned CHIPS_LOOKED_AT = 64;

// A device that went away between the listing and the open is no chip.
bool vanished(int error) {
    return error == ENOENT || error == ENODEV || error == ENXIO;
}

// A consumer's name as it may be printed: control bytes become '?'.
void copy_consumer(char (&to)[GPIO_NAME_BYTES], const char* from) {
    // The bound keeps one byte back for the terminator, so a name that fills the source array
    // loses its last character.
    std::size_t i = 0;
    for (; i + 1 < GPIO_NAME_BYTES && from[i] != '\0'; ++i) {
        // Unsigned, so that bytes from 0x80 up compare as large values and pass through unchanged
        // instead of counting as control bytes.
        const auto c = static_cast<unsigned char>(from[i]);
        to[i] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    to[i] = '\0';
}

char refusal_text[512];

// Appends to refusal_text; the text is cut, never overrun, when full.
__attribute__((format(printf, 1, 2))) void add(const char* format, ...) {
    // The terminator marks where to append. vsnprintf leaves one even when it cuts, so used is at
    // most 511 and the size passed is at least 1.
    const std::size_t used = std::strlen(refusal_text);
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(refusal_text + used, sizeof refusal_text - used, format, args);
    va_end(args);
}

}  // namespace

PinOwners read_pin_owners() {
    PinOwners owners;
    unsigned numbers[CHIPS_LOOKED_AT];
    const unsigned count = list_gpio_chips(numbers, CHIPS_LOOKED_AT);
    for (unsigned i = 0; i < count; ++i) {
        int error = 0;
        const int fd = open_gpio_chip(numbers[i], &error);
        if (fd < 0) {
            if (vanished(error)) continue;
            // A chip that cannot be opened might be the CS5536's, so the search ends as unknown
            // rather than going on to report free pins.
            owners.error = error;
            owners.failed_chip = static_cast<int>(numbers[i]);
            return owners;
        }
        GpioChipInfo chip{};
        if (int failed = read_gpio_chip_info(fd, &chip); failed != 0) {
            close_gpio_chip(fd);
            owners.error = failed;
            owners.failed_chip = static_cast<int>(numbers[i]);
            return owners;
        }
        if (std::strcmp(chip.label, CS5536_GPIO_CHIP_LABEL) != 0) {
            close_gpio_chip(fd);
            continue;
        }
        owners.chip = static_cast<int>(numbers[i]);
        for (int p = 0; p < 4; ++p) {
            // A line the chip does not have is one nobody can hold.
            if (JTAG_PINS[p].gpio >= chip.lines) continue;
            GpioLineInfo line{};
            // Leaves only the pin loop, so the descriptor is still closed below. Later pins keep
            // used == false without having been asked, which is why error must be tested before
            // used.
            if (int failed = read_gpio_line_info(fd, JTAG_PINS[p].gpio, &line); failed != 0) {
                owners.error = failed;
                owners.failed_chip = owners.chip;
                owners.failed_pin = p;
                break;
            }
            line.consumer[GPIO_NAME_BYTES - 1] = '\0';
            owners.used[p] = line.used;
            if (line.used) copy_consumer(owners.consumer[p], line.consumer);
        }
        close_gpio_chip(fd);
        return owners;
    }
    // No label matched: chip is -1 and error 0, which pin_owner_refusal answers with null.
    return owners;
}

const char* pin_owner_refusal(const PinOwners& owners) {
    refusal_text[0] = '\0';
    if (owners.error != 0 && owners.failed_pin < 0) {
        add("the GPIO character device /dev/gpiochip%d cannot be read (%s): whether the kernel "
            "holds a JTAG pin (GPIO 6, 5, 27, 25) is unknown",
            owners.failed_chip, std::strerror(owners.error));
        return refusal_text;
    }
    // Here failed_pin is 0 or more, so it can index JTAG_PINS.
    if (owners.error != 0) {
        const JtagPin& pin = JTAG_PINS[owners.failed_pin];
        add("the GPIO character device /dev/gpiochip%d cannot tell whether GPIO %u (%s) is in "
            "use (%s)",
            owners.failed_chip, static_cast<unsigned>(pin.gpio), pin.role,
            std::strerror(owners.error));
        return refusal_text;
    }
    // Counts the pins listed so far: with two held, the first writes the heading, the second a
    // comma, and the closing words say "them".
    unsigned held = 0;
    for (int p = 0; p < 4; ++p) {
        if (!owners.used[p]) continue;
        if (held == 0) {
            add("JTAG pins of the CS5536 are in use (/dev/gpiochip%d): ", owners.chip);
        } else {
            add(", ");
        }
        const JtagPin& pin = JTAG_PINS[p];
        add("GPIO %u (%s) by ", static_cast<unsigned>(pin.gpio), pin.role);
        if (owners.consumer[p][0] == '\0') {
            add("an unnamed user");
        } else {
            add("\"%s\"", owners.consumer[p]);
        }
        ++held;
    }
    if (held == 0) return nullptr;
    add("; free %s before a run (board.md: freeing the JTAG pins)", held == 1 ? "it" : "them");
    return refusal_text;
}

}  // namespace zok

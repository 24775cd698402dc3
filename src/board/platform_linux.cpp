// SPDX-License-Identifier: Apache-2.0
// The hardware platform: MSRs through the kernel's MSR device, ports through
// the in and out instructions (port_io_linux.cpp). Before the player may
// touch a port, platform_open makes sure the machine is the board and that
// the board answers as one that can be driven safely; after that, a failed
// MSR access ends the run.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/gpio.h"
#include "board/machine.h"
#include "board/platform.h"
#include "board/timebase.h"

namespace zok {

namespace {

constexpr const char* MSR_DEVICE = "/dev/cpu/0/msr";
int msr_fd = -1;

// The GPIO block is the 256 ports from its base, worked out in 16 bits. A
// base below 0x0100 puts it on the PC's own devices (DMA and interrupt
// controllers, timer, keyboard controller, real-time clock, DMA pages); one
// above 0xFF00 wraps its upper offsets round to port 0. Either way the
// pin set-up would write into the machine's core devices.
constexpr std::uint16_t LOWEST_GPIO_BASE = 0x0100;
constexpr std::uint16_t HIGHEST_GPIO_BASE = 0xFF00;

// Between the two probe reads of the cycle counter: a counter that runs
// moves by thousands of cycles over it.
constexpr unsigned COUNTER_PROBE_SPIN = 10000;

const char* msr_name(std::uint32_t reg) {
    switch (reg) {
        case MSR_GPIO_BASE:
            return "the GPIO base register";
        case MSR_PLL_CONFIG:
            return "the PLL configuration register";
        case MSR_CYCLE_COUNTER:
            return "the cycle counter";
        case MSR_BALL_OPTIONS:
            return "the ball options register";
        default:
            return "a model-specific register";
    }
}

char refusal_text[320];

__attribute__((format(printf, 1, 2))) const char* refusal(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(refusal_text, sizeof refusal_text, format, args);
    va_end(args);
    return refusal_text;
}

const char* unreadable(std::uint32_t reg, int error, const char* consequence) {
    return refusal("%s (MSR 0x%08X) cannot be read (%s): %s", msr_name(reg),
                   static_cast<unsigned>(reg), std::strerror(error), consequence);
}

// Null when the board can be driven, else what was found. Only reads.
const char* probe_board() {
    std::uint64_t gpio = 0;
    if (int error = msr_device_read(msr_fd, MSR_GPIO_BASE, &gpio); error != 0) {
        return unreadable(MSR_GPIO_BASE, error,
                          "the companion device's GPIO block cannot be found");
    }
    // The low 16 bits, as gpio_locate takes them.
    const auto base = static_cast<std::uint16_t>(gpio);
    if (base < LOWEST_GPIO_BASE || base > HIGHEST_GPIO_BASE) {
        return refusal(
            "%s (MSR 0x%08X) reads 0x%016llX: I/O base 0x%04X is no GPIO block (its 256 "
            "ports must lie within 0x0100 to 0xFFFF, above the PC's own devices)",
            msr_name(MSR_GPIO_BASE), static_cast<unsigned>(MSR_GPIO_BASE),
            static_cast<unsigned long long>(gpio), static_cast<unsigned>(base));
    }

    std::uint64_t first = 0;
    std::uint64_t second = 0;
    const char* untimed = "no wait of a program file could be timed";
    if (int error = msr_device_read(msr_fd, MSR_CYCLE_COUNTER, &first); error != 0) {
        return unreadable(MSR_CYCLE_COUNTER, error, untimed);
    }
    volatile unsigned spin = 0;
    for (unsigned i = 0; i < COUNTER_PROBE_SPIN; ++i)
        spin = i;
    (void)spin;
    if (int error = msr_device_read(msr_fd, MSR_CYCLE_COUNTER, &second); error != 0) {
        return unreadable(MSR_CYCLE_COUNTER, error, untimed);
    }
    if (second <= first) {
        return refusal(
            "%s (MSR 0x%08X) does not advance (0x%016llX, then 0x%016llX a busy loop "
            "later): no wait of a program file would end",
            msr_name(MSR_CYCLE_COUNTER), static_cast<unsigned>(MSR_CYCLE_COUNTER),
            static_cast<unsigned long long>(first), static_cast<unsigned long long>(second));
    }

    std::uint64_t pll = 0;
    if (int error = msr_device_read(msr_fd, MSR_PLL_CONFIG, &pll); error != 0) {
        return unreadable(MSR_PLL_CONFIG, error, "the core clock that times the waits is unknown");
    }
    return nullptr;
}

// A failed MSR access during the run: the pins may sit on a block that was
// never found and a wait may never end, so nothing more is driven.
[[noreturn]] void stop_run(std::uint32_t reg, const char* access, int error) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Error: MSR 0x%08X (%s) cannot be %s (%s): the run stops, since what the pins "
                 "and the waits do is no longer known\n",
                 static_cast<unsigned>(reg), msr_name(reg), access, std::strerror(error));
    std::exit(1);
}

}  // namespace

bool platform_open(const char** reason) {
    if (const char* refused = geode_refusal(read_cpu_identity())) {
        *reason = refused;
        return false;
    }
    msr_fd = open_msr_device(MSR_DEVICE, reason);
    if (msr_fd < 0) return false;
    if (const char* refused = probe_board()) {
        *reason = refused;
        return false;
    }
    if (enable_port_io() != 0) {
        *reason = "port I/O is not permitted (run as root)";
        return false;
    }
    return true;
}

std::uint16_t msr_read(std::uint32_t reg, std::uint32_t* low, std::uint32_t* high) {
    std::uint64_t value = 0;
    if (int error = msr_device_read(msr_fd, reg, &value); error != 0) [[unlikely]] {
        stop_run(reg, "read", error);
    }
    if (low != nullptr) *low = static_cast<std::uint32_t>(value);
    if (high != nullptr) *high = static_cast<std::uint32_t>(value >> 32);
    return 0;
}

void msr_write(std::uint32_t reg, std::uint32_t low, std::uint32_t high) {
    const std::uint64_t value = (std::uint64_t{high} << 32) | low;
    if (int error = msr_device_write(msr_fd, reg, value); error != 0) [[unlikely]] {
        stop_run(reg, "written", error);
    }
}

}  // namespace zok

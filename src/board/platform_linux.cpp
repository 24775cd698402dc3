// SPDX-License-Identifier: Apache-2.0
// The hardware platform: MSRs through the kernel's MSR device, ports through
// the in and out instructions (chain_release.cpp, port_io_linux.cpp). Before
// the player may touch a port, platform_open makes sure the machine is the
// board, that the board answers as one that can be driven safely and that
// no one else holds the JTAG pins; after that, a failed MSR access ends
// the run with the chain released.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board/chain_release.h"
#include "board/gpio.h"
#include "board/machine.h"
#include "board/pin_owners.h"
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

char refusal_text[400];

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

// The GPIO base register as the CS5536 has it: the I/O base in the low 16
// bits, on a 256-byte boundary, and the enable bit in bit 0 of the high
// half, which the kernel's own drivers test before they use the block.
constexpr std::uint64_t GPIO_BASE_ENABLE = std::uint64_t{1} << 32;
constexpr std::uint16_t GPIO_BLOCK_PORTS = 256;

const char* probe_gpio_base(std::uint16_t* base) {
    std::uint64_t gpio = 0;
    if (int error = msr_device_read(msr_fd, MSR_GPIO_BASE, &gpio); error != 0) {
        return unreadable(MSR_GPIO_BASE, error,
                          "the companion device's GPIO block cannot be found");
    }
    const auto value = static_cast<unsigned long long>(gpio);
    const auto reg = static_cast<unsigned>(MSR_GPIO_BASE);
    // The low 16 bits, as gpio_locate takes them.
    *base = static_cast<std::uint16_t>(gpio);
    if ((gpio & GPIO_BASE_ENABLE) == 0) {
        return refusal(
            "%s (MSR 0x%08X) reads 0x%016llX: its enable bit (bit 32) is clear, so the "
            "companion device's GPIO block answers at no I/O port (enable it in the BIOS set-up)",
            msr_name(MSR_GPIO_BASE), reg, value);
    }
    if ((*base & (GPIO_BLOCK_PORTS - 1)) != 0) {
        return refusal(
            "%s (MSR 0x%08X) reads 0x%016llX: I/O base 0x%04X is not on a 256-port boundary "
            "(its low 8 bits must be 0), so it names no GPIO block",
            msr_name(MSR_GPIO_BASE), reg, value, static_cast<unsigned>(*base));
    }
    if (*base < LOWEST_GPIO_BASE || *base > HIGHEST_GPIO_BASE) {
        return refusal(
            "%s (MSR 0x%08X) reads 0x%016llX: I/O base 0x%04X is no GPIO block (its 256 "
            "ports must lie within 0x0100 to 0xFFFF, above the PC's own devices)",
            msr_name(MSR_GPIO_BASE), reg, value, static_cast<unsigned>(*base));
    }
    return nullptr;
}

const char* probe_pll() {
    std::uint64_t pll = 0;
    if (int error = msr_device_read(msr_fd, MSR_PLL_CONFIG, &pll); error != 0) {
        return unreadable(MSR_PLL_CONFIG, error, "the core clock that times the waits is unknown");
    }
    return nullptr;
}

const char* port_io_refusal(std::uint16_t base, int error) {
    const auto first = static_cast<unsigned>(base);
    const unsigned last = first + GPIO_BLOCK_PORTS - 1;
    const char* why = "";
    if (error == EPERM) {
        why =
            ": it needs root (CAP_SYS_RAWIO), and a kernel in lockdown "
            "(/sys/kernel/security/lockdown) refuses it even to root";
    } else if (error == ENOSYS) {
        why =
            ": the kernel is built without CONFIG_X86_IOPL_IOPERM, which port I/O from a "
            "program needs";
    }
    return refusal("port I/O on the GPIO block (ports 0x%04X to 0x%04X) is refused (%s)%s", first,
                   last, std::strerror(error), why);
}

// Every wait writes the cycle counter, so it is written here once as a wait
// would, then read twice: a kernel that refuses MSR writes refuses this
// one now, before any port, and not at the first wait of a file, perhaps
// between an erase and its program.
const char* probe_cycle_counter() {
    const auto reg = static_cast<unsigned>(MSR_CYCLE_COUNTER);
    if (int error = msr_device_write(msr_fd, MSR_CYCLE_COUNTER, 0); error != 0) {
        return refusal(
            "%s (MSR 0x%08X) cannot be written (%s): every wait of a program file zeroes it, "
            "so the kernel must allow MSR writes (boot it with msr.allow_writes=on, and not in "
            "lockdown)",
            msr_name(MSR_CYCLE_COUNTER), reg, std::strerror(error));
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
            msr_name(MSR_CYCLE_COUNTER), reg, static_cast<unsigned long long>(first),
            static_cast<unsigned long long>(second));
    }
    return nullptr;
}

// Null when the board can be driven, else what was found. Every check that
// only reads comes before the one MSR write; no port is touched.
const char* probe_board() {
    std::uint16_t base = 0;
    if (const char* refused = probe_gpio_base(&base)) return refused;
    if (const char* refused = probe_pll()) return refused;
    if (const char* refused = pin_owner_refusal(read_pin_owners())) return refused;
    if (int error = enable_port_io(base, GPIO_BLOCK_PORTS); error != 0) {
        return port_io_refusal(base, error);
    }
    if (const char* refused = probe_cycle_counter()) return refused;
    if (int error = chain_release_arm(base); error != 0) {
        return refusal("the signals that cut a run short cannot be caught (%s)",
                       std::strerror(error));
    }
    return nullptr;
}

// A failed MSR access during the run: what the pins and the waits do is no
// longer known, so the run ends with the chain released.
[[noreturn]] void stop_run(std::uint32_t reg, const char* access, int error) {
    char cause[160];
    std::snprintf(cause, sizeof cause, "MSR 0x%08X (%s) cannot be %s (%s)",
                  static_cast<unsigned>(reg), msr_name(reg), access, std::strerror(error));
    end_run_on_msr_failure(cause);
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

std::uint64_t cycle_stamp() {
    return machine_cycle_stamp();
}

}  // namespace zok

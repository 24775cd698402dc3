// SPDX-License-Identifier: Apache-2.0
#include "board/board_info.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "board/geode_check.h"
#include "board/gpio.h"
#include "board/machine.h"
#include "board/pin_owners.h"
#include "board/platform.h"
#include "board/timebase.h"

namespace zok {

namespace {

// Prints a report on the processor, the core clock, the GPIO block and the four JTAG pins, then
// times port reads to estimate TCK rates. board_info() works from the processor's identity to the
// MSRs and from there to the ports, and stops early where a result leaves nothing sound to read
// next. One MSR gives the clock that turns cycles into time, another the I/O base for the port
// accesses. The bank registers are read once into an array that serves both the table and the
// summary in words.
constexpr const char* MSR_DEVICE = "/dev/cpu/0/msr";

// The block's registers that hold a bit per pin, in the order of the report.
struct Register {
    std::uint16_t offset;
    const char* name;
};
// Each offset is four times the entry's index, and pin_summary() relies on it: 0x3C / 4 is 15, the
// place of LOCK_EN. Keep the order and leave no gaps.
constexpr Register REGISTERS[] = {
    {0x00, "OUT_VAL"},   {0x04, "OUT_EN"},    {0x08, "OUT_OD_EN"},  {0x0C, "OUT_INVRT"},
    {0x10, "OUT_AUX1"},  {0x14, "OUT_AUX2"},  {0x18, "PU_EN"},      {0x1C, "PD_EN"},
    {0x20, "IN_EN"},     {0x24, "IN_INV_EN"}, {0x28, "IN_FLTR_EN"}, {0x2C, "IN_EVCNT_EN"},
    {0x30, "READ_BACK"}, {0x34, "IN_AUX1"},   {0x38, "EVNTS_EN"},   {0x3C, "LOCK_EN"},
};
constexpr unsigned REGISTER_COUNT = sizeof REGISTERS / sizeof REGISTERS[0];

const char* const ROLE_NAMES[4] = {"TCK", "TMS", "TDI", "TDO"};

// Port accesses of each protocol: a compared bit, a shifted bit (random
// data for the lean one).
struct Protocol {
    const char* name;
    double compared;
    double shifted;
};
constexpr Protocol PROTOCOLS[2] = {{"standard protocol", 10.0, 8.0}, {"--fast-pins", 3.5, 2.5}};

bool bit(std::uint32_t value, unsigned b) {
    return ((value >> b) & 1u) != 0;
}

// What the pin does now, in words, from its bank's registers.
const char* pin_summary(const std::uint32_t* regs, unsigned b) {
    // The first match wins, so the order is the precedence: a locked pin is reported as locked
    // whatever else is set, and a pin with both OUT_EN and IN_EN set counts as an output.
    if (bit(regs[0x3C / 4], b)) return "locked (LOCK_EN): zok's set-up cannot change it";
    if (bit(regs[0x10 / 4], b) || bit(regs[0x14 / 4], b))
        return "on another function (OUT_AUX1 or OUT_AUX2)";
    if (bit(regs[0x04 / 4], b)) {
        // Unequal bits mean high, since OUT_INVRT flips OUT_VAL: value 1 with inversion 1 is
        // driven low.
        const bool level = bit(regs[0x00 / 4], b) != bit(regs[0x0C / 4], b);
        return level ? "an output, driving high" : "an output, driving low";
    }
    if (bit(regs[0x20 / 4], b)) return "an input";
    return "neither output nor input: not driven";
}

// On failure this prints the report line itself, under the caller's label, so callers only decide
// whether to go on.
bool read_msr(int fd, std::uint32_t reg, const char* name, std::uint64_t* value) {
    if (const int error = msr_device_read(fd, reg, value); error != 0) {
        std::printf("%-18s MSR 0x%08X cannot be read (%s)\n", name, static_cast<unsigned>(reg),
                    std::strerror(error));
        return false;
    }
    return true;
}

// The kernel's users of the four pins, as the start-up check of a run asks
// for them: through the GPIO character devices, which changes no line.
void print_pin_owners() {
    const PinOwners owners = read_pin_owners();
    const char* label = "Kernel users:";
    if (owners.error != 0) {
        std::printf("%-18s unknown: %s\n", label, pin_owner_refusal(owners));
        return;
    }
    if (owners.chip < 0) {
        std::printf("%-18s none known: no GPIO character device has the CS5536's chip (%s)\n",
                    label, CS5536_GPIO_CHIP_LABEL);
        return;
    }
    std::printf("%-18s /dev/gpiochip%d (%s):", label, owners.chip, CS5536_GPIO_CHIP_LABEL);
    for (int p = 0; p < 4; ++p) {
        std::printf("%s GPIO %u (%s) ", p == 0 ? "" : ",", static_cast<unsigned>(JTAG_PINS[p].gpio),
                    JTAG_PINS[p].role);
        if (!owners.used[p]) {
            // A line can be in use without a consumer name, so use is decided by the flag and an
            // empty name still counts as held.
            std::printf("free");
        } else if (owners.consumer[p][0] == '\0') {
            std::printf("held by an unnamed user");
        } else {
            std::printf("held by \"%s\"", owners.consumer[p]);
        }
    }
    std::printf("\n");
    // A refusal is only reported here; it does not change what board_info() returns.
    if (const char* refusal = pin_owner_refusal(owners))
        std::printf("%-18s a run would be refused: %s\n", "", refusal);
}

}  // namespace

int board_info() {
    std::printf("zok --board-info: the board as it stands; nothing is driven or written\n\n");

    const CpuIdentity cpu = read_cpu_identity();
    const char* refused = geode_refusal(cpu);
    std::printf("%-18s %s, family %u, model %u: %s\n", "Processor:", cpu.vendor, cpu.family,
                cpu.model, refused == nullptr ? "an AMD Geode LX" : refused);
    // On another machine the MSRs and ports are someone else's: not read.
    if (refused != nullptr) return 1;

    const char* reason = nullptr;
    const int fd = open_msr_device(MSR_DEVICE, &reason);
    if (fd < 0) {
        std::printf("%-18s %s\n", "MSR device:", reason);
        return 1;
    }
    int status = 0;
    std::uint64_t pll = 0;
    unsigned mhz = 0;
    if (read_msr(fd, MSR_PLL_CONFIG, "Core clock:", &pll)) {
        // Bits 33 to 37, so 0 to 31: a PLL value of 0x0000001E00000000 gives field 15. Only fields
        // below 18 index the table; a higher field or a zero entry leaves mhz at 0, which means
        // unknown from here on.
        const unsigned field = static_cast<unsigned>(pll >> 33) & 0x1Fu;
        mhz = field < 18 ? mhz_table[field] : 0;
        if (mhz != 0) {
            std::printf("%-18s %u MHz (PLL register MSR 0x%08X reads 0x%016llX: field %u)\n",
                        "Core clock:", mhz, static_cast<unsigned>(MSR_PLL_CONFIG),
                        static_cast<unsigned long long>(pll), field);
        } else {
            std::printf(
                "%-18s unknown (PLL register MSR 0x%08X reads 0x%016llX: field %u has no "
                "clock); waits would assume %u MHz\n",
                "Core clock:", static_cast<unsigned>(MSR_PLL_CONFIG),
                static_cast<unsigned long long>(pll), field, FALLBACK_MHZ);
        }
    } else {
        // Without the clock the pins can still be reported, so the run goes on and only the result
        // records the failure.
        status = 1;
    }

    std::uint64_t gpio = 0;
    if (!read_msr(fd, MSR_GPIO_BASE, "GPIO base:", &gpio)) return 1;
    const bool enabled = ((gpio >> 32) & 1u) != 0;
    // The cast keeps the low 16 bits: 0x0000F00100006100 is enabled with base 0x6100.
    const auto base = static_cast<std::uint16_t>(gpio);
    std::printf("%-18s MSR 0x%08X reads 0x%016llX: %s (bit 32), I/O base 0x%04X\n",
                "GPIO base:", static_cast<unsigned>(MSR_GPIO_BASE),
                static_cast<unsigned long long>(gpio), enabled ? "enabled" : "disabled",
                static_cast<unsigned>(base));
    // Needs no port access, so it comes before the checks on the base and is printed even if they
    // fail.
    print_pin_owners();
    // The block's ports are read only where the register names one.
    if (!enabled || (base & 0xFFu) != 0 || base < 0x0100 || base > 0xFF00) {
        std::printf(
            "%-18s not read: the register names no GPIO block (enabled, on a 256-port "
            "boundary, within 0x0100 to 0xFFFF)\n",
            "JTAG pins:");
        return 1;
    }
    // Must precede the first port_in32. The 256 ports cover both banks, whose highest register
    // read is at 0x80 + 0x3C = 0xBC.
    if (const int error = enable_port_io(base, 256); error != 0) {
        std::printf("%-18s not read: port I/O is not permitted (%s)\n",
                    "JTAG pins:", std::strerror(error));
        return 1;
    }

    std::printf("\nJTAG pins, from the GPIO block's registers (1: the pin's bit is set):\n");
    std::printf("%-5s %-5s %-5s", "role", "GPIO", "bank");
    for (const Register& r : REGISTERS)
        std::printf(" %s", r.name);
    std::printf("\n");
    std::uint32_t regs[2][REGISTER_COUNT];
    for (unsigned bank = 0; bank < 2; ++bank) {
        for (unsigned k = 0; k < REGISTER_COUNT; ++k) {
            // The low half holds the pins' bits.
            regs[bank][k] =
                port_in32(static_cast<std::uint16_t>(base + bank * 0x80u + REGISTERS[k].offset)) &
                0xFFFFu;
        }
    }
    for (std::uint8_t role = 0; role < 4; ++role) {
        const std::uint32_t n = pin_table[role];
        // Sixteen pins a bank: number 20 would be bit 4 of the high bank.
        const unsigned bank = n >= 16 ? 1u : 0u;
        const unsigned b = n & 15u;
        std::printf("%-5s %-5u %-5s", ROLE_NAMES[role], static_cast<unsigned>(n),
                    bank == 0 ? "low" : "high");
        for (unsigned k = 0; k < REGISTER_COUNT; ++k) {
            // As wide as the register's name, which keeps each bit under its heading.
            std::printf(" %*d", static_cast<int>(std::strlen(REGISTERS[k].name)),
                        bit(regs[bank][k], b) ? 1 : 0);
        }
        std::printf("\n      %s\n", pin_summary(regs[bank], b));
    }

    std::printf("\nThe read-back register, timed:\n");
    const auto port =
        static_cast<std::uint16_t>(base + pin_address(ROLE_TDO).bank + GPIO_READ_BACK);
    // The loop's own overhead falls between the two stamps and so counts towards the time of a
    // read.
    const std::uint64_t start = cycle_stamp();
    for (unsigned i = 0; i < BOARD_INFO_TIMED_READS; ++i)
        (void)port_in32(port);
    const std::uint64_t cycles = cycle_stamp() - start;
    if (mhz == 0) {
        std::printf(
            "  %u reads of port 0x%04X: %llu cycles of the time stamp counter; no time "
            "without a known core clock\n",
            BOARD_INFO_TIMED_READS, static_cast<unsigned>(port),
            static_cast<unsigned long long>(cycles));
        return 1;
    }
    // Cycles divided by MHz are microseconds: 1,000,000 cycles at 500 MHz are 2000 us, printed as
    // 2.0 ms.
    const double us = static_cast<double>(cycles) / mhz;
    const double per_access = us / BOARD_INFO_TIMED_READS;
    std::printf(
        "  %u reads of port 0x%04X: %.1f ms, %.3f us a read (time stamp counter at %u "
        "MHz)\n",
        BOARD_INFO_TIMED_READS, static_cast<unsigned>(port), us / 1000.0, per_access, mhz);
    // The rates below divide by this, so a stamp that did not advance ends the report here.
    if (per_access <= 0) return 1;
    std::printf(
        "\nTCK rates that gives, with a port write taken to cost what a read does\n"
        "(a file's FREQUENCY can only make them slower):\n");
    // At 1 us an access, 10 accesses a bit take 10 us, or 100.0 kHz, and 8 accesses give 125.0
    // kHz.
    for (const Protocol& p : PROTOCOLS) {
        std::printf(
            "  %-18s %4.1f accesses a compared bit: %6.1f kHz; %4.1f a shifted bit: %6.1f "
            "kHz\n",
            p.name, p.compared, 1000.0 / (p.compared * per_access), p.shifted,
            1000.0 / (p.shifted * per_access));
    }
    return status;
}

}  // namespace zok

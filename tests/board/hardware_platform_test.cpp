// SPDX-License-Identifier: Apache-2.0
// The hardware platform over a fake machine: the board is probed, the
// kernel asked who holds the JTAG pins and the one MSR write made before
// any port is touched; a run that ends normally leaves the pins as the pin
// driver left them.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "board/gpio.h"
#include "board/platform.h"
#include "board/timebase.h"
#include "core/opcodes.h"
#include "fake_machine.h"
#include "platform_run.h"

namespace zok::test {
namespace {

struct ProbeCase {
    const char* label;
    std::function<void(FakeMachine&)> board;  // what differs from a working board
    std::string refusal;                      // empty: platform_open accepts the board
    int msr_writes;  // made before the answer: the cycle counter's, or none
};

// The common end of each GPIO base refusal, kept in one place so that the cases below differ only
// in the numbers.
const std::string NO_BLOCK_RULE =
    " is no GPIO block (its 256 ports must lie within 0x0100 to 0xFFFF, above the PC's own "
    "devices)";

// Composes the whole refusal from the register as 16 hex digits and the I/O base as 4. Both are
// passed as text, so the test does not depend on formatting code of its own.
std::string gpio_base_refusal(const char* value, const char* base) {
    return std::string("the GPIO base register (MSR 0x5140000C) reads ") + value + ": I/O base " +
           base + NO_BLOCK_RULE;
}

std::string disabled_refusal(const char* value) {
    return std::string("the GPIO base register (MSR 0x5140000C) reads ") + value +
           ": its enable bit (bit 32) is clear, so the companion device's GPIO block answers at "
           "no I/O port (enable it in the BIOS set-up)";
}

std::string boundary_refusal(const char* value, const char* base) {
    return std::string("the GPIO base register (MSR 0x5140000C) reads ") + value + ": I/O base " +
           base +
           " is not on a 256-port boundary (its low 8 bits must be 0), so it names no GPIO "
           "block";
}

const std::string PORT_IO = "port I/O on the GPIO block (ports 0x6100 to 0x61FF) is refused ";

const std::string FREE_THEM = "; free them before a run (board.md: freeing the JTAG pins)";

void gpio_base(FakeMachine& m, std::uint64_t value) {
    m.msrs[MSR_GPIO_BASE].value = value;
}

// Makes one chosen read of a register fail with an errno value. Reads count from 0, so 0 fails the
// first read and 1 lets the first succeed and fails the second.
void fail_read(FakeMachine& m, std::uint32_t reg, int read, int error) {
    m.msrs[reg].failing_read = read;
    m.msrs[reg].error = error;
}

void fail_write(FakeMachine& m, std::uint32_t reg, int write, int error) {
    m.msrs[reg].failing_write = write;
    m.msrs[reg].error = error;
}

// What the probe says when the wait's first write to the cycle counter fails.
std::string counter_unwritable(const std::string& reason) {
    return "the cycle counter (MSR 0x00001910) cannot be written (" + reason +
           "): every wait of a program file zeroes it, so the kernel must allow MSR writes (boot "
           "it with msr.allow_writes=on, and not in lockdown)";
}

// The CS5536's chip as the kernel's driver registers it, with the given
// lines held.
FakeGpioChip cs5536_chip(unsigned number, std::map<std::uint32_t, FakeGpioLine> held = {}) {
    FakeGpioChip chip;
    chip.number = number;
    chip.label = "cs5535-gpio";
    chip.line = std::move(held);
    return chip;
}

FakeGpioChip other_chip(unsigned number, std::map<std::uint32_t, FakeGpioLine> held = {}) {
    FakeGpioChip chip;
    chip.number = number;
    chip.label = "gpio-expander";
    chip.lines = 16;
    chip.line = std::move(held);
    return chip;
}

FakeGpioLine held_by(const char* consumer) {
    return FakeGpioLine{true, consumer, 0};
}

const ProbeCase kProbeCases[] = {
    {"WorkingBoard", [](FakeMachine&) {}, "", 1},
    {"LowestBlock", [](FakeMachine& m) { gpio_base(m, 0x0000000100000100); }, "", 1},
    {"HighestBlock", [](FakeMachine& m) { gpio_base(m, 0x000000010000FF00); }, "", 1},
    // Only the low 16 bits are the base, as the pin driver takes them.
    {"UpperBitsOfTheLowHalfIgnored", [](FakeMachine& m) { gpio_base(m, 0x0000F00112346100); }, "",
     1},
    {"NotAGeode",
     [](FakeMachine& m) {
         m.cpu = CpuIdentity{"SomeOtherCpu", 6, 10};
     },
     "this processor is not an AMD Geode LX; the JTAG pins can only be driven on the board (use "
     "zok-sim for the simulated board)",
     0},
    {"NoMsrDevice", [](FakeMachine& m) { m.msr_device = false; },
     "the MSR device is missing (load the msr kernel module)", 0},

    // The GPIO base register: readable, enabled, on a block boundary, above
    // the PC's own ports.
    {"GpioBaseUnreadable", [](FakeMachine& m) { fail_read(m, MSR_GPIO_BASE, 0, EIO); },
     "the GPIO base register (MSR 0x5140000C) cannot be read (Input/output error): the companion "
     "device's GPIO block cannot be found",
     0},
    {"GpioBaseDisabled", [](FakeMachine& m) { gpio_base(m, 0x0000F00000006100); },
     disabled_refusal("0x0000F00000006100"), 0},
    {"GpioBaseNeverSetUp", [](FakeMachine& m) { gpio_base(m, 0); },
     disabled_refusal("0x0000000000000000"), 0},
    {"GpioBaseOffABlockBoundary", [](FakeMachine& m) { gpio_base(m, 0x0000F00100006110); },
     boundary_refusal("0x0000F00100006110", "0x6110"), 0},
    {"GpioBaseOneAboveABoundary", [](FakeMachine& m) { gpio_base(m, 0x0000000100006101); },
     boundary_refusal("0x0000000100006101", "0x6101"), 0},
    {"GpioBlockOnTheTimer", [](FakeMachine& m) { gpio_base(m, 0x0000000100000040); },
     boundary_refusal("0x0000000100000040", "0x0040"), 0},
    {"GpioBlockWrappingToPortZero", [](FakeMachine& m) { gpio_base(m, 0x000000010000FF01); },
     boundary_refusal("0x000000010000FF01", "0xFF01"), 0},
    {"GpioBaseZero", [](FakeMachine& m) { gpio_base(m, 0x0000F00100000000); },
     gpio_base_refusal("0x0000F00100000000", "0x0000"), 0},

    {"PllUnreadable", [](FakeMachine& m) { fail_read(m, MSR_PLL_CONFIG, 0, EIO); },
     "the PLL configuration register (MSR 0x4C000014) cannot be read (Input/output error): the "
     "core clock that times the waits is unknown",
     0},

    // Who holds the JTAG pins: only the CS5536's chip counts, and only its
    // lines 5, 6, 25 and 27.
    {"CS5536ChipWithFreePins",
     [](FakeMachine& m) {
         m.gpio_chips = {other_chip(0), cs5536_chip(1, {{24, held_by("button")}})};
     },
     "", 1},
    {"OtherChipHoldsItsOwnLineSix",
     [](FakeMachine& m) {
         m.gpio_chips = {other_chip(0, {{6, held_by("reset")}})};
     },
     "", 1},
    {"UnreadableChipAfterTheCS5536s",
     [](FakeMachine& m) {
         m.gpio_chips = {cs5536_chip(0), other_chip(3)};
         m.gpio_chips[1].info_error = EIO;
     },
     "", 1},
    {"ChipGoneSinceTheListing",
     [](FakeMachine& m) {
         m.gpio_chips = {other_chip(0), cs5536_chip(1)};
         m.gpio_chips[0].open_error = ENODEV;
     },
     "", 1},
    {"TckHeldByALed",
     [](FakeMachine& m) {
         m.gpio_chips = {cs5536_chip(0, {{6, held_by("board:1")}})};
     },
     "JTAG pins of the CS5536 are in use (/dev/gpiochip0): GPIO 6 (TCK) by \"board:1\"" +
         std::string("; free it before a run (board.md: freeing the JTAG pins)"),
     0},
    {"EveryJtagPinHeld",
     [](FakeMachine& m) {
         m.gpio_chips = {other_chip(0), cs5536_chip(2, {{25, held_by("board:2")},
                                                        {27, held_by("board:3")},
                                                        {6, held_by("board:1")},
                                                        {5, held_by("")}})};
     },
     "JTAG pins of the CS5536 are in use (/dev/gpiochip2): GPIO 6 (TCK) by \"board:1\", GPIO 5 "
     "(TMS) by an unnamed user, GPIO 27 (TDI) by \"board:3\", GPIO 25 (TDO) by \"board:2\"" +
         FREE_THEM,
     0},
    {"HolderNameWithControlBytes",
     [](FakeMachine& m) {
         m.gpio_chips = {cs5536_chip(0, {{27, held_by("led\tgreen\x1b")}, {5, held_by("sysfs")}})};
     },
     "JTAG pins of the CS5536 are in use (/dev/gpiochip0): GPIO 5 (TMS) by \"sysfs\", GPIO 27 "
     "(TDI) by \"led?green?\"" +
         FREE_THEM,
     0},
    {"ChipThatCannotBeOpened",
     [](FakeMachine& m) {
         m.gpio_chips = {cs5536_chip(0)};
         m.gpio_chips[0].open_error = EACCES;
     },
     "the GPIO character device /dev/gpiochip0 cannot be read (Permission denied): whether the "
     "kernel holds a JTAG pin (GPIO 6, 5, 27, 25) is unknown",
     0},
    // Until the CS5536's chip is found, any chip might be it.
    {"ChipThatCannotSayWhatItIs",
     [](FakeMachine& m) {
         m.gpio_chips = {other_chip(3), cs5536_chip(4)};
         m.gpio_chips[0].info_error = EIO;
     },
     "the GPIO character device /dev/gpiochip3 cannot be read (Input/output error): whether the "
     "kernel holds a JTAG pin (GPIO 6, 5, 27, 25) is unknown",
     0},
    {"LineThatCannotSayWhoHoldsIt",
     [](FakeMachine& m) {
         m.gpio_chips = {cs5536_chip(0, {{25, FakeGpioLine{false, "", EIO}}})};
     },
     "the GPIO character device /dev/gpiochip0 cannot tell whether GPIO 25 (TDO) is in use "
     "(Input/output error)",
     0},

    // Port I/O over the block's 256 ports, with the kernel's reason.
    {"PortIoNotRootOrLockdown", [](FakeMachine& m) { m.port_io_error = EPERM; },
     PORT_IO + "(Operation not permitted): it needs root (CAP_SYS_RAWIO), and a kernel in "
               "lockdown (/sys/kernel/security/lockdown) refuses it even to root",
     0},
    {"PortIoNotInTheKernel", [](FakeMachine& m) { m.port_io_error = ENOSYS; },
     PORT_IO + "(Function not implemented): the kernel is built without "
               "CONFIG_X86_IOPL_IOPERM, which port I/O from a program needs",
     0},
    {"PortIoOtherwiseRefused", [](FakeMachine& m) { m.port_io_error = ENOMEM; },
     PORT_IO + "(Cannot allocate memory)", 0},

    // The cycle counter: written once as a wait writes it, then read twice.
    {"CounterWriteRefused", [](FakeMachine& m) { fail_write(m, MSR_CYCLE_COUNTER, 0, EPERM); },
     counter_unwritable("Operation not permitted"), 1},
    {"CounterWriteFaults", [](FakeMachine& m) { fail_write(m, MSR_CYCLE_COUNTER, 0, EIO); },
     counter_unwritable("Input/output error"), 1},
    {"CounterUnreadable", [](FakeMachine& m) { fail_read(m, MSR_CYCLE_COUNTER, 0, EIO); },
     "the cycle counter (MSR 0x00001910) cannot be read (Input/output error): no wait of a "
     "program file could be timed",
     1},
    {"CounterUnreadableTheSecondTime",
     [](FakeMachine& m) { fail_read(m, MSR_CYCLE_COUNTER, 1, EPERM); },
     "the cycle counter (MSR 0x00001910) cannot be read (Operation not permitted): no wait of a "
     "program file could be timed",
     1},
    {"CounterStanding", [](FakeMachine& m) { m.msrs[MSR_CYCLE_COUNTER].step = 0; },
     "the cycle counter (MSR 0x00001910) does not advance (0x0000000000000000, then "
     "0x0000000000000000 a busy loop later): no wait of a program file would end",
     1},

    {"SignalsCannotBeCaught", [](FakeMachine& m) { m.catch_error = EINVAL; },
     "the signals that cut a run short cannot be caught (Invalid argument)", 1},
};

TEST(HardwarePlatform, ProbesTheBoardBeforeAnyPortWrite) {
    for (const ProbeCase& c : kProbeCases) {
        SCOPED_TRACE(c.label);
        machine = working_board();
        c.board(machine);
        const char* reason = nullptr;
        const bool opened = platform_open(&reason);
        EXPECT_EQ(opened, c.refusal.empty());
        if (!opened) {
            ASSERT_NE(reason, nullptr);
            EXPECT_EQ(std::string(reason), c.refusal);
        }
        EXPECT_EQ(machine.port_reads, 0);
        EXPECT_EQ(machine.port_writes, 0);
        // The one MSR write is the cycle counter's, after every check that
        // only reads.
        EXPECT_EQ(machine.msr_writes, c.msr_writes);
        EXPECT_EQ(machine.msrs[MSR_CYCLE_COUNTER].writes, c.msr_writes);
        EXPECT_EQ(machine.chip_opens, machine.chip_closes);
        // The signals are caught last, once every check has passed.
        const bool caught = opened || std::string(c.label) == "SignalsCannotBeCaught";
        EXPECT_EQ(machine.caught_signals.empty(), !caught);
    }
}

// What the probe asks of a working board with the CS5536's GPIO chip, in
// counts: each register read once (the counter twice, after its write),
// each JTAG line asked about once, port I/O over the block alone.
TEST(HardwarePlatform, ProbeAccessCounts) {
    machine = working_board();
    machine.gpio_chips = {other_chip(0), cs5536_chip(1)};
    const char* reason = nullptr;
    ASSERT_TRUE(platform_open(&reason)) << reason;
    EXPECT_EQ(machine.msrs[MSR_GPIO_BASE].reads, 1);
    EXPECT_EQ(machine.msrs[MSR_PLL_CONFIG].reads, 1);
    EXPECT_EQ(machine.msrs[MSR_CYCLE_COUNTER].reads, 2);
    EXPECT_EQ(machine.msrs[MSR_CYCLE_COUNTER].writes, 1);
    EXPECT_EQ(machine.msrs[MSR_CYCLE_COUNTER].value, std::uint64_t{2} << 20);  // written 0
    int reads = 0;
    for (const auto& [reg, msr] : machine.msrs)
        reads += msr.reads;
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(machine.msr_writes, 1);
    EXPECT_EQ(machine.chip_opens, 2);
    EXPECT_EQ(machine.chip_closes, 2);
    EXPECT_EQ(machine.line_requests, 4);
    EXPECT_EQ(machine.port_io_requests, 1);
    EXPECT_EQ(machine.port_io_first, 0x6100);
    EXPECT_EQ(machine.port_io_count, 256u);
    EXPECT_EQ(machine.port_reads, 0);
    EXPECT_EQ(machine.port_writes, 0);
    EXPECT_EQ(machine.caught_signals,
              (std::vector<int>{SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}));
    EXPECT_NE(machine.signal_handler, nullptr);
}

TEST(HardwarePlatform, RefusedBoardEndsTheRunWithExitOne) {
    machine = working_board();
    machine.gpio_chips = {cs5536_chip(0, {{6, held_by("board:1")}})};
    std::string out;
    EXPECT_EQ(run_zok_here({"board.zok"}, &out), 1);
    const std::string tail =
        "Error: JTAG pins of the CS5536 are in use (/dev/gpiochip0): GPIO 6 "
        "(TCK) by \"board:1\"; free it before a run (board.md: freeing the "
        "JTAG pins)\n\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(machine.port_writes, 0);
    EXPECT_EQ(machine.msr_writes, 0);
}

// A run that ends normally undoes nothing: after the pin set-up only the
// output value registers of TCK, TMS and TDI are written, never the output
// enables or the pull resistors.
TEST(HardwarePlatform, WorkingBoardRunsTheFileAndLeavesThePinsAsDriven) {
    const TempDir dir;
    const std::string file = write_program(
        dir, "board.zok", {UNCOMPRESSED, SIR, 8, TDI, 0x01, ENDDATA, DELAY, 1, ENDFILE});
    machine = working_board();
    std::string out;
    EXPECT_EQ(run_zok_here({file}, &out), 0) << out;
    EXPECT_NE(out.find("| PASS! |"), std::string::npos) << out;
    ASSERT_GT(machine.writes.size(), 124u);
    for (std::size_t i = 124; i < machine.writes.size(); ++i) {
        const std::uint16_t port = machine.writes[i].port;
        EXPECT_TRUE(port == 0x6100 || port == 0x6180) << i << ": port " << std::hex << port;
    }
}

// On the board as in the simulator, a failed compare reports where on
// standard error; standard output is the console text alone. This fake
// board's TDO reads 0 on every bit.
TEST(HardwarePlatform, FailedCompareIsReportedOnStandardError) {
    const TempDir dir;
    const std::string file = write_program(
        dir, "board.zok", {UNCOMPRESSED, SDR, 8, TDI, 0x00, TDO, 0xA5, ENDDATA, DELAY, 1, ENDFILE});
    machine = working_board();
    ::testing::internal::CaptureStderr();
    std::string out;
    const int code = run_zok_here({file}, &out);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 255) << out << err;
    EXPECT_NE(out.find("Failed due to verification fail"), std::string::npos) << out;
    EXPECT_EQ(out.find("Verification failed in"), std::string::npos) << out;
    EXPECT_EQ(err.rfind("Verification failed in " + file + "\n", 0), 0u) << err;
    EXPECT_NE(err.find("  register: DR, 8 bits\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  expected: 0xA5\n  read:     0x00\n"), std::string::npos) << err;
    EXPECT_NE(err.find("every bit read is 0"), std::string::npos) << err;
}

}  // namespace
}  // namespace zok::test

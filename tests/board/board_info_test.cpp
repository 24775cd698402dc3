// SPDX-License-Identifier: Apache-2.0
// zok --board-info over the fake machine: what it reports of a board, and
// that it writes nothing, no port and no MSR, whatever it finds.
#include "board/board_info.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "board/gpio.h"
#include "board/timebase.h"
#include "fake_machine.h"

namespace zok::test {
namespace {

struct Report {
    int code = -1;
    std::string out;
};

Report report() {
    ::testing::internal::CaptureStdout();
    Report r;
    r.code = board_info();
    r.out = ::testing::internal::GetCapturedStdout();
    return r;
}

// A board whose firmware left TCK an output driving low, TMS an output
// driving high, TDI on another function and TDO an input; a read-back read
// costs 500 cycles of 500 MHz, one microsecond.
FakeMachine configured_board() {
    FakeMachine m = working_board();
    m.port_read_cycles = 500;
    m.ports[0x6100] = 0x00000020;  // OUT_VAL: TMS (GPIO 5) high
    m.ports[0x6104] = 0x00000060;  // OUT_EN: TCK and TMS
    m.ports[0x6190] = 0x00000800;  // high bank OUT_AUX1: TDI (GPIO 27)
    m.ports[0x61A0] = 0x00000200;  // high bank IN_EN: TDO (GPIO 25)
    return m;
}

TEST(BoardInfo, ReportsTheBoardAndWritesNothing) {
    machine = configured_board();
    const Report r = report();
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char* line : {
             "Processor:         AuthenticAMD, family 5, model 10: an AMD Geode LX\n",
             "Core clock:        500 MHz (PLL register MSR 0x4C000014 reads 0x0000001C00000000: "
             "field 14)\n",
             "GPIO base:         MSR 0x5140000C reads 0x0000F00100006100: enabled (bit 32), I/O "
             "base 0x6100\n",
             "      an output, driving low\n",
             "      an output, driving high\n",
             "      on another function (OUT_AUX1 or OUT_AUX2)\n",
             "      an input\n",
             "  100000 reads of port 0x61B0: 100.0 ms, 1.000 us a read (time stamp counter at 500 "
             "MHz)\n",
             "  standard protocol  10.0 accesses a compared bit:  100.0 kHz;  8.0 a shifted bit:  "
             "125.0 kHz\n",
             "  --fast-pins         3.5 accesses a compared bit:  285.7 kHz;  2.5 a shifted bit:  "
             "400.0 kHz\n",
         }) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
    }
    // Each bank's sixteen registers, then the timed reads.
    EXPECT_EQ(machine.port_reads, 32 + static_cast<int>(BOARD_INFO_TIMED_READS));
    EXPECT_EQ(machine.port_writes, 0);
    EXPECT_EQ(machine.msr_writes, 0);
}

// The kernel's users of the pins, as the GPIO character devices tell them.
struct OwnerCase {
    const char* label;
    std::function<void(FakeMachine&)> board;
    const char* says;
    bool lines_asked;  // the chip's line info was asked for
};

FakeGpioChip cs5536_chip() {
    FakeGpioChip chip;
    chip.number = 1;
    chip.label = "cs5535-gpio";
    return chip;
}

const OwnerCase kOwnerCases[] = {
    {"NoGpioDevice", [](FakeMachine&) {},
     "Kernel users:      none known: no GPIO character device has the CS5536's chip "
     "(cs5535-gpio)\n",
     false},
    {"AllFree", [](FakeMachine& m) { m.gpio_chips.push_back(cs5536_chip()); },
     "Kernel users:      /dev/gpiochip1 (cs5535-gpio): GPIO 6 (TCK) free, GPIO 5 (TMS) free, "
     "GPIO 27 (TDI) free, GPIO 25 (TDO) free\n",
     true},
    {"LedsOnTckAndTdi",
     [](FakeMachine& m) {
         FakeGpioChip chip = cs5536_chip();
         chip.line[6] = FakeGpioLine{true, "led-power", 0};
         chip.line[27] = FakeGpioLine{true, "", 0};
         m.gpio_chips.push_back(chip);
     },
     "Kernel users:      /dev/gpiochip1 (cs5535-gpio): GPIO 6 (TCK) held by \"led-power\", GPIO 5 "
     "(TMS) free, GPIO 27 (TDI) held by an unnamed user, GPIO 25 (TDO) free\n"
     "                   a run would be refused: JTAG pins of the CS5536 are in use",
     true},
    {"UnreadableChip",
     [](FakeMachine& m) {
         FakeGpioChip chip = cs5536_chip();
         chip.info_error = EACCES;
         m.gpio_chips.push_back(chip);
     },
     "Kernel users:      unknown: the GPIO character device /dev/gpiochip1 cannot be read "
     "(Permission denied)",
     false},
};

TEST(BoardInfo, NamesTheKernelsUsersOfThePins) {
    for (const OwnerCase& c : kOwnerCases) {
        SCOPED_TRACE(c.label);
        machine = configured_board();
        c.board(machine);
        const Report r = report();
        EXPECT_EQ(r.code, 0);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(machine.line_requests > 0, c.lines_asked);
        EXPECT_EQ(machine.port_writes, 0);
        EXPECT_EQ(machine.msr_writes, 0);
    }
}

struct StopCase {
    const char* label;
    std::function<void(FakeMachine&)> board;
    const char* says;
    bool ports_read;
};

const StopCase kStopCases[] = {
    {"NotAGeode",
     [](FakeMachine& m) {
         m.cpu = CpuIdentity{"SomeOtherCpu", 6, 10};
     },
     "this processor is not an AMD Geode LX", false},
    {"NoMsrDevice", [](FakeMachine& m) { m.msr_device = false; },
     "MSR device:        the MSR device is missing", false},
    {"GpioBaseDisabled", [](FakeMachine& m) { m.msrs[MSR_GPIO_BASE].value = 0x0000F00000006100; },
     "disabled (bit 32), I/O base 0x6100", false},
    {"GpioBaseOffABoundary",
     [](FakeMachine& m) { m.msrs[MSR_GPIO_BASE].value = 0x0000F00100006110; },
     "JTAG pins:         not read: the register names no GPIO block", false},
    {"NoPortIo", [](FakeMachine& m) { m.port_io_error = EPERM; },
     "JTAG pins:         not read: port I/O is not permitted", false},
    // The rest is still shown; the report as a whole is not complete.
    {"UnknownCoreClock", [](FakeMachine& m) { m.msrs[MSR_PLL_CONFIG].value = 0; },
     "no time without a known core clock", true},
};

TEST(BoardInfo, StopsWhereTheBoardCannotBeLookedAtAndWritesNothing) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.label);
        machine = configured_board();
        c.board(machine);
        const Report r = report();
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(machine.port_reads > 0, c.ports_read);
        EXPECT_EQ(machine.port_writes, 0);
        EXPECT_EQ(machine.msr_writes, 0);
    }
}

}  // namespace
}  // namespace zok::test

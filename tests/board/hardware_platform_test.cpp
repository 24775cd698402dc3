// SPDX-License-Identifier: Apache-2.0
// The hardware platform over a fake machine: the board is probed before
// any port is touched, and a failed MSR access during the run ends it with
// no further port write.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board/gpio.h"
#include "board/platform.h"
#include "board/timebase.h"
#include "core/opcodes.h"
#include "fake_machine.h"
#include "frontend/run_driver.h"
#include "support/program_bytes.h"
#include "support/temp_dir.h"

namespace zok::test {
namespace {

struct ProbeCase {
    const char* label;
    std::function<void(FakeMachine&)> board;  // what differs from a working board
    std::string refusal;                      // empty: platform_open accepts the board
};

const std::string NO_BLOCK_RULE =
    " is no GPIO block (its 256 ports must lie within 0x0100 to 0xFFFF, above the PC's own "
    "devices)";

std::string gpio_base_refusal(const char* value, const char* base) {
    return std::string("the GPIO base register (MSR 0x5140000C) reads ") + value + ": I/O base " +
           base + NO_BLOCK_RULE;
}

void gpio_base(FakeMachine& m, std::uint64_t value) {
    m.msrs[MSR_GPIO_BASE].value = value;
}

void fail_read(FakeMachine& m, std::uint32_t reg, int read, int error) {
    m.msrs[reg].failing_read = read;
    m.msrs[reg].error = error;
}

const ProbeCase kProbeCases[] = {
    {"WorkingBoard", [](FakeMachine&) {}, ""},
    {"LowestBlock", [](FakeMachine& m) { gpio_base(m, 0x0100); }, ""},
    {"HighestBlock", [](FakeMachine& m) { gpio_base(m, 0xFF00); }, ""},
    // Only the low 16 bits are the base, as the pin driver takes them.
    {"UpperBitsOfTheLowHalfIgnored", [](FakeMachine& m) { gpio_base(m, 0x0000F00112346100); }, ""},
    {"NotAGeode",
     [](FakeMachine& m) {
         m.cpu = CpuIdentity{"SomeOtherCpu", 6, 10};
     },
     "this processor is not an AMD Geode LX; the JTAG pins can only be driven on the board (use "
     "zok-sim for the simulated board)"},
    {"NoMsrDevice", [](FakeMachine& m) { m.msr_device = false; },
     "the MSR device is missing (load the msr kernel module)"},
    {"GpioBaseUnreadable", [](FakeMachine& m) { fail_read(m, MSR_GPIO_BASE, 0, EIO); },
     "the GPIO base register (MSR 0x5140000C) cannot be read (Input/output error): the companion "
     "device's GPIO block cannot be found"},
    {"GpioBaseZero", [](FakeMachine& m) { gpio_base(m, 0x0000F00100000000); },
     gpio_base_refusal("0x0000F00100000000", "0x0000")},
    {"GpioBlockOnTheTimer", [](FakeMachine& m) { gpio_base(m, 0x40); },
     gpio_base_refusal("0x0000000000000040", "0x0040")},
    {"GpioBlockReachingIntoTheDmaPages", [](FakeMachine& m) { gpio_base(m, 0xFF); },
     gpio_base_refusal("0x00000000000000FF", "0x00FF")},
    {"GpioBlockWrappingToPortZero", [](FakeMachine& m) { gpio_base(m, 0xFF01); },
     gpio_base_refusal("0x000000000000FF01", "0xFF01")},
    {"CounterUnreadable", [](FakeMachine& m) { fail_read(m, MSR_CYCLE_COUNTER, 0, EIO); },
     "the cycle counter (MSR 0x00001910) cannot be read (Input/output error): no wait of a "
     "program file could be timed"},
    {"CounterUnreadableTheSecondTime",
     [](FakeMachine& m) { fail_read(m, MSR_CYCLE_COUNTER, 1, EPERM); },
     "the cycle counter (MSR 0x00001910) cannot be read (Operation not permitted): no wait of a "
     "program file could be timed"},
    {"CounterStanding",
     [](FakeMachine& m) {
         m.msrs[MSR_CYCLE_COUNTER].value = 0x1234;
         m.msrs[MSR_CYCLE_COUNTER].step = 0;
     },
     "the cycle counter (MSR 0x00001910) does not advance (0x0000000000001234, then "
     "0x0000000000001234 a busy loop later): no wait of a program file would end"},
    {"PllUnreadable", [](FakeMachine& m) { fail_read(m, MSR_PLL_CONFIG, 0, EIO); },
     "the PLL configuration register (MSR 0x4C000014) cannot be read (Input/output error): the "
     "core clock that times the waits is unknown"},
    {"NoPortIo", [](FakeMachine& m) { m.port_io_error = EPERM; },
     "port I/O is not permitted (run as root)"},
};

TEST(HardwarePlatform, ProbesTheBoardBeforeAnyPortOrMsrWrite) {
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
        EXPECT_EQ(machine.msr_writes, 0);
    }
}

std::vector<char*> arguments(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

TEST(HardwarePlatform, RefusedBoardEndsTheRunWithExitOne) {
    machine = working_board();
    gpio_base(machine, 0);
    std::vector<std::string> args = {"zok", "board.zok"};
    std::vector<char*> argv = arguments(args);
    ::testing::internal::CaptureStdout();
    const int code = zok_main(2, argv.data());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1);
    const std::string tail = "Error: " + gpio_base_refusal("0x0000000000000000", "0x0000") + "\n\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(machine.port_writes, 0);
}

// A failed MSR access in the run. The fake machine kills the process with
// exit code 99 at any port write after it, so exit code 1 with the message
// shows the run stopped there.
struct StopCase {
    const char* label;
    std::function<void(FakeMachine&)> failure;
    const char* ports_before;  // how many port writes came first, as a pattern
    const char* message;       // pattern of the line on standard error
};

const StopCase kStopCases[] = {
    // Reads 0 and 1 are the probe's, 2 and 3 the DELAY's.
    {"CounterReadInADelay", [](FakeMachine& m) { fail_read(m, MSR_CYCLE_COUNTER, 3, EIO); },
     "[1-9][0-9]*",
     "Error: MSR 0x00001910 \\(the cycle counter\\) cannot be read \\(Input/output error\\): the "
     "run stops, since what the pins and the waits do is no longer known"},
    {"CounterWriteAtADelay",
     [](FakeMachine& m) {
         m.msrs[MSR_CYCLE_COUNTER].failing_write = 0;
         m.msrs[MSR_CYCLE_COUNTER].error = EIO;
     },
     "[1-9][0-9]*",
     "Error: MSR 0x00001910 \\(the cycle counter\\) cannot be written \\(Input/output error\\)"},
    {"PllReadAtADelay", [](FakeMachine& m) { fail_read(m, MSR_PLL_CONFIG, 1, ENXIO); },
     "[1-9][0-9]*",
     "Error: MSR 0x4C000014 \\(the PLL configuration register\\) cannot be read \\(No such device "
     "or address\\)"},
    // The probe read the base; the pin driver's own read then fails, before
    // the first pin is set up.
    {"GpioBaseReadAtBoardInit", [](FakeMachine& m) { fail_read(m, MSR_GPIO_BASE, 1, EIO); }, "0",
     "Error: MSR 0x5140000C \\(the GPIO base register\\) cannot be read"},
};

TEST(HardwarePlatformDeathTest, FailedMsrAccessStopsTheRunWithNoFurtherPortWrite) {
    const TempDir dir;
    const std::string file = dir / "board.zok";
    {
        const Bytes body = {UNCOMPRESSED, SIR, 8,   TDI,  0x01,    ENDDATA, DELAY, 1,
                            SIR,          8,   TDI, 0x02, ENDDATA, ENDFILE};
        const Bytes bytes = sealed_file(body);
        dir.write("board.zok", std::string(bytes.begin(), bytes.end()));
    }
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.label);
        machine = working_board();
        c.failure(machine);
        std::vector<std::string> args = {"zok", file};
        std::vector<char*> argv = arguments(args);
        EXPECT_EXIT(zok_main(2, argv.data()), ::testing::ExitedWithCode(1),
                    std::string("fake machine: ") + c.ports_before +
                        " port writes before the failure\n" + c.message);
    }
}

TEST(HardwarePlatform, WorkingBoardRunsTheFile) {
    const TempDir dir;
    const Bytes bytes = sealed_file({UNCOMPRESSED, SIR, 8, TDI, 0x01, ENDDATA, DELAY, 1, ENDFILE});
    const std::string file = dir.write("board.zok", std::string(bytes.begin(), bytes.end()));
    machine = working_board();
    std::vector<std::string> args = {"zok", file};
    std::vector<char*> argv = arguments(args);
    ::testing::internal::CaptureStdout();
    const int code = zok_main(2, argv.data());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("| PASS! |"), std::string::npos) << out;
    EXPECT_GT(machine.port_writes, 0);
}

// On the board as in the simulator, a failed compare reports where on
// standard error; standard output is the console text alone. This fake
// board's TDO reads 0 on every bit.
TEST(HardwarePlatform, FailedCompareIsReportedOnStandardError) {
    const TempDir dir;
    const Bytes bytes =
        sealed_file({UNCOMPRESSED, SDR, 8, TDI, 0x00, TDO, 0xA5, ENDDATA, DELAY, 1, ENDFILE});
    const std::string file = dir.write("board.zok", std::string(bytes.begin(), bytes.end()));
    machine = working_board();
    std::vector<std::string> args = {"zok", file};
    std::vector<char*> argv = arguments(args);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = zok_main(2, argv.data());
    const std::string out = ::testing::internal::GetCapturedStdout();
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

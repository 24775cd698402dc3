// SPDX-License-Identifier: Apache-2.0
// A run of the hardware platform cut short, each in a child process over
// the fake machine: by a signal at any port access of a run, in a wait or
// from outside, and by a failed MSR access. The chain is released (TCK low,
// then TCK, TMS and TDI let go onto their pull resistors) as the last port
// writes, with nothing after them, and one line on standard error says
// where the run stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "board/gpio.h"
#include "board/timebase.h"
#include "core/opcodes.h"
#include "core/scan_report.h"
#include "fake_machine.h"
#include "frontend/run_driver.h"
#include "platform_run.h"

namespace zok::test {

bool operator==(const PortWrite& a, const PortWrite& b) {
    return a.port == b.port && a.value == b.value;
}

void PrintTo(const PortWrite& w, std::ostream* os) {
    char text[32];
    std::snprintf(text, sizeof text, "PO %04X %08X", w.port, w.value);
    *os << text;
}

namespace {

// The release on the fake board's block at 0x6100, as the pins see it.
const std::vector<PortWrite> RELEASE = {
    // TCK (GPIO 6, bit 6 of the low bank) driven low, as every drive.
    {0x6100, 0x00400000},
    {0x6100, 0x00400000},
    // TCK: pull-up off, pull-down on, output off.
    {0x6118, 0x00400000},
    {0x611C, 0x00000040},
    {0x6104, 0x00400000},
    // TMS (GPIO 5, bit 5 of the low bank): pull-down off, pull-up on, output off.
    {0x611C, 0x00200000},
    {0x6118, 0x00000020},
    {0x6104, 0x00200000},
    // TDI (GPIO 27, bit 11 of the high bank): likewise.
    {0x619C, 0x08000000},
    {0x6198, 0x00000800},
    {0x6184, 0x08000000},
};

const std::string RELEASED = ": the run stops; TCK, TMS and TDI are released";
const std::string HALF_PROGRAMMED = "; the devices on the chain may be half programmed\n";

// The release came right after the first `writes_before` writes, and
// nothing after it.
void expect_release_after(int writes_before) {
    const PortLog& log = port_log();
    EXPECT_EQ(log.writes, writes_before + static_cast<int>(RELEASE.size()));
    EXPECT_EQ(log.tail(static_cast<int>(RELEASE.size())), RELEASE);
}

struct Signal {
    int number;
    const char* name;
};

const Signal kSignals[] = {
    {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},
    {SIGPIPE, "SIGPIPE"}, {SIGQUIT, "SIGQUIT"},
};

// Three scans, a compare and a wait between them. The fake TDO reads 0.
const Bytes RUN_BODY = {UNCOMPRESSED, SIR,     8,      TDI,     0x01,  ENDDATA, SDR, 8, TDI,
                        0x5A,         TDO,     0x00,   ENDDATA, DELAY, 2,       SIR, 8, TDI,
                        0x02,         ENDDATA, ENDFILE};

// Where a line says the run stood: 0 before the first file, 1 in the file
// before its first scan, 1 + N at scan N; -1 for any other line.
int stop_position(const std::string& err, const std::string& signal, const std::string& file) {
    const std::string head = "Error: interrupted by " + signal;
    if (err == head + " before the first program file" + RELEASED + "\n") return 0;
    if (err == head + " in " + file + " before its first scan" + RELEASED + HALF_PROGRAMMED)
        return 1;
    for (int scan = 1; scan <= 3; ++scan) {
        if (err == head + " in " + file + " at scan " + std::to_string(scan) + RELEASED +
                       HALF_PROGRAMMED) {
            return 1 + scan;
        }
    }
    return -1;
}

// A signal in the middle of every port access of a run, from the first
// write of the pin set-up to the last of the reset after the file: the
// access under way finishes, then comes the release, and the process ends
// with 128 + the signal's number.
TEST(ChainRelease, SignalAtEveryPortAccessReleasesTheChainLast) {
    const TempDir dir;
    const std::string file = write_program(dir, "run.zok", RUN_BODY);
    machine = working_board();
    ASSERT_EQ(run_zok_here({file}), 0);
    const std::string kinds = machine.access_kinds;
    ASSERT_GT(kinds.size(), 300u);

    int writes_through = 0;
    int reads_through = 0;
    int last_position = 0;
    std::vector<bool> seen(5, false);
    for (std::size_t k = 0; k < kinds.size() && !::testing::Test::HasFailure(); ++k) {
        (kinds[k] == 'W' ? writes_through : reads_through) += 1;
        const Signal& signal = kSignals[k % 5];
        SCOPED_TRACE("signal " + std::string(signal.name) + " at port access " + std::to_string(k) +
                     " (" + kinds[k] + ")");
        machine = working_board();
        machine.install_signals = true;
        machine.deliver = FakeSignal{signal.number, static_cast<int>(k), 0, -1};
        const ChildEnd end = run_zok_in_child(dir, {file});
        EXPECT_EQ(end.exit_code, 128 + signal.number) << end.err;
        expect_release_after(writes_through);
        EXPECT_EQ(port_log().reads, reads_through);
        const int position = stop_position(end.err, signal.name, file);
        EXPECT_GE(position, last_position) << end.err;
        if (position >= 0) {
            seen[static_cast<std::size_t>(position)] = true;
            last_position = position;
        }
    }
    // Every place a run can stand was met on the way.
    EXPECT_EQ(seen, std::vector<bool>(5, true));
}

struct WaitCase {
    const char* label;
    std::uint32_t msr;
    int read;  // of that register, counted from 0 (the probe's reads included)
    int signal;
    std::string line;  // after "Error: interrupted by "
    bool released;
};

// The probe reads the GPIO base once and the counter twice. The run's
// first wait, the DELAY, reads the counter at 2 and 3; the wait after the
// last reset at 4 and 5.
TEST(ChainRelease, SignalInAWaitOrBeforeThePinsReleasesWhatWasDriven) {
    const TempDir dir;
    const std::string file = write_program(dir, "run.zok", RUN_BODY);
    const WaitCase cases[] = {
        {"WhileThePinDriverLocatesTheBlock", MSR_GPIO_BASE, 1, SIGTERM,
         "SIGTERM before any JTAG pin was driven: the run stops\n", false},
        {"InTheDelay", MSR_CYCLE_COUNTER, 3, SIGINT,
         "SIGINT in " + file + " at scan 2" + RELEASED + HALF_PROGRAMMED, true},
        {"AtTheStartOfTheDelay", MSR_CYCLE_COUNTER, 2, SIGHUP,
         "SIGHUP in " + file + " at scan 2" + RELEASED + HALF_PROGRAMMED, true},
        {"InTheWaitAfterTheLastReset", MSR_CYCLE_COUNTER, 5, SIGPIPE,
         "SIGPIPE in " + file + " at scan 3" + RELEASED + HALF_PROGRAMMED, true},
        {"ReadingTheClockForTheDelay", MSR_PLL_CONFIG, 1, SIGQUIT,
         "SIGQUIT in " + file + " at scan 2" + RELEASED + HALF_PROGRAMMED, true},
    };
    machine = working_board();
    ASSERT_EQ(run_zok_here({file}), 0);
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.label);
        machine = working_board();
        machine.install_signals = true;
        machine.deliver = FakeSignal{c.signal, -1, c.msr, c.read};
        const ChildEnd end = run_zok_in_child(dir, {file});
        EXPECT_EQ(end.exit_code, 128 + c.signal);
        EXPECT_EQ(end.err, "Error: interrupted by " + c.line);
        if (c.released) {
            EXPECT_EQ(port_log().tail(static_cast<int>(RELEASE.size())), RELEASE);
            EXPECT_GT(port_log().writes, 124 + static_cast<int>(RELEASE.size()));
        } else {
            EXPECT_EQ(port_log().writes, 0);
        }
    }
}

// The name comes from the command line: its control bytes reach the
// terminal escaped, as in the failure report.
TEST(ChainRelease, FileNameInTheLineIsEscaped) {
    const TempDir dir;
    const std::string file = write_program(dir, "x\x1b[2Jy.zok", RUN_BODY);
    machine = working_board();
    machine.install_signals = true;
    machine.deliver = FakeSignal{SIGINT, -1, MSR_CYCLE_COUNTER, 3};
    const ChildEnd end = run_zok_in_child(dir, {file});
    EXPECT_EQ(end.exit_code, 128 + SIGINT);
    const std::string shown = file.substr(0, file.size() - 10) + "x\\x1B[2Jy.zok";
    EXPECT_EQ(end.err, "Error: interrupted by SIGINT in " + shown + " at scan 2" + RELEASED +
                           HALF_PROGRAMMED);
}

// A real signal from outside, at whatever instruction the run is at: here
// in a wait of a minute, the cycle counter advancing one tick a read.
TEST(ChainRelease, SignalFromAnotherProcessReleasesTheChain) {
    const TempDir dir;
    const std::string file = write_program(
        dir, "long.zok",
        cat({{UNCOMPRESSED, SIR, 8, TDI, 0x01, ENDDATA, DELAY}, number(60000), {ENDFILE}}));
    machine = working_board();
    machine.install_signals = true;
    machine.msrs[MSR_CYCLE_COUNTER].step = 1;
    const ChildEnd end = run_zok_in_child(dir, {file}, [](int pid) {
        // The probe reads the counter twice, the wait from the third read on.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (*static_cast<volatile int*>(&port_log().counter_reads) < 1000 &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(pid, SIGTERM);
    });
    EXPECT_EQ(end.exit_code, 128 + SIGTERM) << end.killed_by;
    EXPECT_EQ(end.err, "Error: interrupted by SIGTERM in " + file + " at scan 1" + RELEASED +
                           HALF_PROGRAMMED);
    EXPECT_EQ(port_log().tail(static_cast<int>(RELEASE.size())), RELEASE);
    EXPECT_GT(port_log().writes, 124 + static_cast<int>(RELEASE.size()));
}

// The log pipe closes in the middle of a run (the reader of `zok ... | tee
// log` is gone): the next console line brings the kernel's SIGPIPE.
TEST(ChainRelease, ClosedLogPipeReleasesTheChain) {
    const TempDir dir;
    // A DELAY of a minute on a counter that advances a tick a read: it
    // ends when the test makes the counter jump, once the pipe is closed.
    const std::string file = write_program(dir, "print.zok",
                                           cat({{UNCOMPRESSED, SIR, 8, TDI, 0x01, ENDDATA, DELAY},
                                                number(60000),
                                                {PRINT, 2, 'h', 'i', ENDFILE}}));
    machine = working_board();
    machine.install_signals = true;
    machine.msrs[MSR_CYCLE_COUNTER].step = 1;
    int log_pipe[2];
    ASSERT_EQ(::pipe(log_pipe), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string err_path = dir / "stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(log_pipe[0]);
        ::dup2(log_pipe[1], STDOUT_FILENO);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        scan_report = ScanReport{};
        std::string name = "zok";
        std::string path = file;
        char* argv[] = {name.data(), path.data(), nullptr};
        _exit(zok_main(2, argv));
    }
    ASSERT_GT(pid, 0);
    ::close(log_pipe[1]);
    // The probe reads the counter twice; from the third read on the run is
    // in the DELAY.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (*static_cast<volatile int*>(&port_log().counter_reads) < 3 &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::close(log_pipe[0]);
    *static_cast<volatile std::uint64_t*>(&port_log().counter_jump) = std::uint64_t{1} << 40;
    const int status = wait_or_kill(pid, give_up);
    ASSERT_TRUE(WIFEXITED(status)) << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE);
    std::ifstream in(err_path);
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(err, "Error: interrupted by SIGPIPE in " + file + " at scan 1" + RELEASED +
                       HALF_PROGRAMMED);
    EXPECT_EQ(port_log().tail(static_cast<int>(RELEASE.size())), RELEASE);
}

// A signal once the run is over, while the process exits by itself, is no
// run cut short: the pins keep what the run left, the exit code stays.
// The handler that sends it is registered before any other, so it runs
// after every exit handler the platform registers.
volatile std::sig_atomic_t signal_at_exit = 0;
const bool at_exit_registered = std::atexit([] {
                                    if (signal_at_exit != 0) ::raise(signal_at_exit);
                                }) == 0;

TEST(ChainRelease, SignalAfterTheRunEndedChangesNothing) {
    ASSERT_TRUE(at_exit_registered);
    const TempDir dir;
    const std::string file = write_program(dir, "run.zok", RUN_BODY);
    machine = working_board();
    machine.install_signals = true;
    signal_at_exit = SIGINT;
    const ChildEnd end = run_zok_in_child(dir, {file}, nullptr, true);
    signal_at_exit = 0;
    EXPECT_EQ(end.exit_code, 0) << end.killed_by;
    EXPECT_EQ(end.err, "");
    EXPECT_NE(port_log().tail(static_cast<int>(RELEASE.size())), RELEASE);
    // The run's last writes are the reset's: TMS, then TDI, driven low.
    const std::vector<PortWrite> last = port_log().tail(4);
    EXPECT_EQ(last, (std::vector<PortWrite>{{0x6180, 0x08000000},
                                            {0x6180, 0x08000000},
                                            {0x6100, 0x00200000},
                                            {0x6100, 0x00200000}}));
}

struct StopCase {
    const char* label;
    std::function<void(FakeMachine&)> failure;
    std::string message;  // the line after "Error: "
};

void fail_read(FakeMachine& m, std::uint32_t reg, int read, int error) {
    m.msrs[reg].failing_read = read;
    m.msrs[reg].error = error;
}

// A failed MSR access in the run: the release, one line, exit code 1.
TEST(ChainRelease, FailedMsrAccessReleasesTheChainAndEndsTheRun) {
    const TempDir dir;
    const std::string file = write_program(
        dir, "board.zok",
        {UNCOMPRESSED, SIR, 8, TDI, 0x01, ENDDATA, DELAY, 1, SIR, 8, TDI, 0x02, ENDDATA, ENDFILE});
    const std::string at_scan_1 = " in " + file + " at scan 1" + RELEASED + HALF_PROGRAMMED;
    const StopCase cases[] = {
        // Counter reads 0 and 1 are the probe's, 2 and 3 the DELAY's, 4 and
        // 5 the wait after the last reset.
        {"CounterReadInADelay", [](FakeMachine& m) { fail_read(m, MSR_CYCLE_COUNTER, 3, EIO); },
         "MSR 0x00001910 (the cycle counter) cannot be read (Input/output error)" + at_scan_1},
        {"CounterWriteAtADelay",
         [](FakeMachine& m) {
             m.msrs[MSR_CYCLE_COUNTER].failing_write = 1;
             m.msrs[MSR_CYCLE_COUNTER].error = EIO;
         },
         "MSR 0x00001910 (the cycle counter) cannot be written (Input/output error)" + at_scan_1},
        {"PllReadAtADelay", [](FakeMachine& m) { fail_read(m, MSR_PLL_CONFIG, 1, ENXIO); },
         "MSR 0x4C000014 (the PLL configuration register) cannot be read (No such device or "
         "address)" +
             at_scan_1},
        {"CounterReadAfterTheLastReset",
         [](FakeMachine& m) { fail_read(m, MSR_CYCLE_COUNTER, 5, EIO); },
         "MSR 0x00001910 (the cycle counter) cannot be read (Input/output error) in " + file +
             " at scan 2" + RELEASED + HALF_PROGRAMMED},
        // The probe read the base; the pin driver's own read then fails,
        // before the first pin is set up: there is nothing to release.
        {"GpioBaseReadAtBoardInit", [](FakeMachine& m) { fail_read(m, MSR_GPIO_BASE, 1, EIO); },
         "MSR 0x5140000C (the GPIO base register) cannot be read (Input/output error) before any "
         "JTAG pin was driven: the run stops\n"},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.label);
        machine = working_board();
        c.failure(machine);
        const ChildEnd end = run_zok_in_child(dir, {file});
        EXPECT_EQ(end.exit_code, 1);
        const int before = port_log().writes_at_failure;
        EXPECT_EQ(end.err, "fake machine: " + std::to_string(before) +
                               " port writes before the failure\nError: " + c.message);
        if (before == 0) {
            EXPECT_EQ(port_log().writes, 0);
        } else {
            expect_release_after(before);
        }
    }
}

// A signal while the release of a failed MSR access is under way changes
// nothing: the release is finished and the run ends as the failure says.
TEST(ChainRelease, SignalDuringTheReleaseIsIgnored) {
    const TempDir dir;
    const std::string file = write_program(
        dir, "board.zok", {UNCOMPRESSED, SIR, 8, TDI, 0x01, ENDDATA, DELAY, 1, ENDFILE});
    machine = working_board();
    fail_read(machine, MSR_CYCLE_COUNTER, 3, EIO);
    ASSERT_EQ(run_zok_in_child(dir, {file}).exit_code, 1);
    const int failure_at = port_log().accesses_at_failure;
    const int writes_before = port_log().writes_at_failure;
    for (int into_release = 0; into_release < static_cast<int>(RELEASE.size()); ++into_release) {
        SCOPED_TRACE(into_release);
        machine = working_board();
        fail_read(machine, MSR_CYCLE_COUNTER, 3, EIO);
        machine.install_signals = true;
        machine.deliver = FakeSignal{SIGINT, failure_at + into_release, 0, -1};
        const ChildEnd end = run_zok_in_child(dir, {file});
        EXPECT_EQ(end.exit_code, 1);
        EXPECT_EQ(end.err, "fake machine: " + std::to_string(writes_before) +
                               " port writes before the failure\nError: MSR 0x00001910 (the cycle "
                               "counter) cannot be read (Input/output error) in " +
                               file + " at scan 1" + RELEASED + HALF_PROGRAMMED);
        expect_release_after(writes_before);
    }
}

}  // namespace
}  // namespace zok::test

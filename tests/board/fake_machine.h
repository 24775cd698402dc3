// SPDX-License-Identifier: Apache-2.0
// A machine for the hardware platform's tests, linked in place of the real
// one: a processor identity, MSRs that read and write as each case says
// (with an access that fails on purpose), GPIO character devices with the
// chips and line holders a case gives, port I/O permission, signal actions
// that are recorded (and installed only in a child process that asks for
// it), a signal raised at a chosen access, and port primitives that only
// log. No test of it touches /dev/cpu/*/msr, /dev/gpiochip* or a port.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/geode_check.h"

namespace zok::test {

struct FakeMsr {
    std::uint64_t value = 0;
    std::uint64_t step = 0;  // added after every read: a counter that runs
    // The read (or write) of this register, counted from 0, that fails with
    // `error`; -1 for none. Only that one fails, so a platform that went on
    // would run into the next port write.
    int failing_read = -1;
    int failing_write = -1;
    int error = 0;
    int reads = 0;
    int writes = 0;
};

struct FakeGpioLine {
    bool used = false;
    std::string consumer;
    int error = 0;  // the line info request fails with it
};

struct FakeGpioChip {
    unsigned number = 0;  // /dev/gpiochipN
    std::string label;
    std::uint32_t lines = 32;
    int open_error = 0;
    int info_error = 0;
    std::map<std::uint32_t, FakeGpioLine> line;  // any other line is free
};

// A signal raised by the machine itself at a chosen point: in the middle
// of a port access (before the access takes effect, as a signal that comes
// while the instruction is under way), or at an MSR read.
struct FakeSignal {
    int number = 0;         // 0: none
    int port_access = -1;   // the port access, reads and writes counted from 0
    std::uint32_t msr = 0;  // or the read of this register...
    int msr_read = -1;      // ...counted from 0
};

struct PortWrite {
    std::uint16_t port;
    std::uint32_t value;
};

struct FakeMachine {
    CpuIdentity cpu{"AuthenticAMD", 5, 10};
    bool msr_device = true;
    std::map<std::uint32_t, FakeMsr> msrs;  // any other register reads 0
    int msr_writes = 0;

    int port_io_error = 0;
    int port_io_requests = 0;
    std::uint16_t port_io_first = 0;
    unsigned port_io_count = 0;

    std::vector<FakeGpioChip> gpio_chips;
    int chip_opens = 0;
    int chip_closes = 0;
    int line_requests = 0;

    std::vector<int> caught_signals;
    void (*signal_handler)(int) = nullptr;
    int catch_error = 0;
    // Install the handler for real (a forked child) rather than only record it.
    bool install_signals = false;
    FakeSignal deliver;

    int port_reads = 0;
    int port_writes = 0;
    std::string access_kinds;                      // 'R' or 'W' for each port access in turn
    std::uint64_t stamp = 0;                       // the cycle stamp; moves 64 a read
    std::uint64_t port_read_cycles = 0;            // and this much a port read
    std::map<std::uint16_t, std::uint32_t> ports;  // what a port reads; any other 0
    std::vector<PortWrite> writes;
    bool failed = false;  // an access was made to fail
};

// The machine the platform sees; each test sets it up afresh. The board of
// a run that works: GPIO block at 0x6100, enabled; a counter that runs; a
// PLL field; no GPIO character device.
extern FakeMachine machine;
FakeMachine working_board();

// What a child process did at the ports, in memory it shares with the test
// that forked it: kept across the child's end, whatever the end.

struct PortLog {
    static constexpr int KEPT = 64;
    int writes = 0;
    int reads = 0;
    int writes_at_failure = -1;    // when an access was made to fail
    int accesses_at_failure = -1;  // port reads and writes
    int counter_reads = 0;         // of the cycle counter
    // Added to the cycle counter at each read once the test sets it: ends a
    // wait at the moment the test chooses.
    std::uint64_t counter_jump = 0;
    PortWrite last[KEPT];  // the last writes: last[(writes - 1) % KEPT] the latest

    // The last `count` writes, oldest first (count at most KEPT).
    std::vector<PortWrite> tail(int count) const;
};

// The log; working_board() empties it.
PortLog& port_log();

}  // namespace zok::test

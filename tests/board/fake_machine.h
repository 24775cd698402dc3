// SPDX-License-Identifier: Apache-2.0
// A machine for the hardware platform's tests, linked in place of the real
// one: a processor identity, MSRs that read and write as each case says
// (with an access that fails on purpose), and port primitives that only
// count. No test of it touches /dev/cpu/*/msr or a port.
#pragma once

#include <cstdint>
#include <map>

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

struct FakeMachine {
    CpuIdentity cpu{"AuthenticAMD", 5, 10};
    bool msr_device = true;
    int port_io_error = 0;
    std::map<std::uint32_t, FakeMsr> msrs;  // any other register reads 0
    int msr_writes = 0;
    int port_reads = 0;
    int port_writes = 0;
    bool failed = false;  // an access was made to fail
};

// The machine the platform sees; each test sets it up afresh. The board of
// a run that works: GPIO block at 0x6100, a counter that runs, a PLL field.
extern FakeMachine machine;
FakeMachine working_board();

}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
#include "fake_machine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "board/gpio.h"
#include "board/machine.h"
#include "board/platform.h"
#include "board/timebase.h"

namespace zok {

namespace test {

FakeMachine machine;

FakeMachine working_board() {
    FakeMachine m;
    m.msrs[MSR_GPIO_BASE].value = 0x0000F00100006100;
    // 2^20 cycles a read: a wait of a millisecond ends after a read or two.
    m.msrs[MSR_CYCLE_COUNTER].step = std::uint64_t{1} << 20;
    m.msrs[MSR_PLL_CONFIG].value = std::uint64_t{14 << 1} << 32;
    return m;
}

namespace {

// The count goes to standard error when the access is made to fail, where a
// test of a run that stops finds it.
int fail(int error) {
    machine.failed = true;
    std::fprintf(stderr, "fake machine: %d port writes before the failure\n", machine.port_writes);
    return error;
}

}  // namespace

}  // namespace test

using test::machine;

CpuIdentity read_cpu_identity() {
    return machine.cpu;
}

int open_msr_device(const char*, const char** reason) {
    if (machine.msr_device) return 3;
    *reason = "the MSR device is missing (load the msr kernel module)";
    return -1;
}

int msr_device_read(int, std::uint32_t reg, std::uint64_t* value) {
    test::FakeMsr& msr = machine.msrs[reg];
    if (msr.reads++ == msr.failing_read) return test::fail(msr.error);
    *value = msr.value;
    msr.value += msr.step;
    return 0;
}

int msr_device_write(int, std::uint32_t reg, std::uint64_t value) {
    test::FakeMsr& msr = machine.msrs[reg];
    ++machine.msr_writes;
    if (msr.writes++ == msr.failing_write) return test::fail(msr.error);
    msr.value = value;
    return 0;
}

int enable_port_io() {
    return machine.port_io_error;
}

std::uint32_t port_in32(std::uint16_t) {
    ++machine.port_reads;
    return 0;
}

void port_out32(std::uint16_t, std::uint32_t) {
    // What a test of a run that stops checks: no port write follows a
    // failed MSR access. A death test that sees this exit code fails.
    if (machine.failed) {
        std::fputs("fake machine: a port write after the failure\n", stderr);
        _exit(99);
    }
    ++machine.port_writes;
}

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
#include "fake_machine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "board/gpio.h"
#include "board/machine.h"
#include "board/platform.h"
#include "board/timebase.h"

namespace zok {

namespace test {

// Stands in for the hardware primitives the board code calls: each reads or changes one global
// machine that a test fills in beforehand and inspects afterwards. Failures and signals are
// scheduled by counting accesses, so a case can stop a run at an exact MSR or port access. Port
// activity also goes to a log in shared memory, because the machine itself is copied at a fork and
// a child's changes to it are lost to the parent. Call working_board() before forking, so that the
// log is mapped in both processes.
FakeMachine machine;

PortLog& port_log() {
    // Shared with every child forked later: what a child wrote stays
    // readable after it has gone.
    static PortLog* log = [] {
        void* memory = ::mmap(nullptr, sizeof(PortLog), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) std::abort();
        return new (memory) PortLog;
    }();
    return *log;
}

// The log is a ring, so the index wraps: with 70 writes and a count of 3, i runs from 67 to 69 and
// reads slots 3, 4 and 5. A count above the number of writes is cut down to it, and an empty log
// gives an empty vector.
std::vector<PortWrite> PortLog::tail(int count) const {
    std::vector<PortWrite> out;
    if (count > writes) count = writes;
    for (int i = writes - count; i < writes; ++i)
        out.push_back(last[i % KEPT]);
    return out;
}

// Resets the shared log at once but only returns the machine; the caller must assign it to the
// global for the primitives to see it.
FakeMachine working_board() {
    port_log() = PortLog{};
    FakeMachine m;
    m.msrs[MSR_GPIO_BASE].value = 0x0000F00100006100;
    // 2^20 cycles a read: a wait of a millisecond ends after a read or two.
    m.msrs[MSR_CYCLE_COUNTER].step = std::uint64_t{1} << 20;
    // 14 << 1 is 28, which lands in the upper 32 bits, so the 14 itself starts at bit 33.
    m.msrs[MSR_PLL_CONFIG].value = std::uint64_t{14 << 1} << 32;
    return m;
}

namespace {

// The count goes to standard error when the access is made to fail, where a
// test of a run that stops finds it.
int fail(int error) {
    machine.failed = true;
    // Snapshots of the running counts: a later write raises writes but not writes_at_failure, so a
    // difference shows that the run went on after the failure.
    port_log().writes_at_failure = port_log().writes;
    port_log().accesses_at_failure = static_cast<int>(machine.access_kinds.size());
    std::fprintf(stderr, "fake machine: %d port writes before the failure\n", machine.port_writes);
    return error;
}

void deliver_signal() {
    // An installed handler gets a real signal, with the kernel applying its mask; otherwise the
    // recorded function is called directly as an ordinary call.
    if (machine.install_signals) {
        ::raise(machine.deliver.number);
    } else if (machine.signal_handler != nullptr) {
        machine.signal_handler(machine.deliver.number);
    }
}

// A port access begins: the signal due at it comes now, while the access
// is under way.
void port_access(char kind) {
    // The kind is appended only afterwards, so the current length is this access's index from 0:
    // the third access sees length 2.
    if (machine.deliver.number != 0 &&
        machine.deliver.port_access == static_cast<int>(machine.access_kinds.size())) {
        deliver_signal();
    }
    machine.access_kinds += kind;
}

// Undoes the numbering of open_gpio_chip(): descriptor 101 is the chip at index 1, and one outside
// the list gives null.
FakeGpioChip* chip_of(int fd) {
    const int index = fd - 100;
    if (index < 0 || index >= static_cast<int>(machine.gpio_chips.size())) return nullptr;
    return &machine.gpio_chips[static_cast<std::size_t>(index)];
}

// Cuts a long name to leave at least one zero byte at the end, and clears the rest of the buffer.
void copy_name(char (&to)[GPIO_NAME_BYTES], const std::string& from) {
    std::memset(to, 0, sizeof to);
    std::memcpy(to, from.data(), from.size() < sizeof to - 1 ? from.size() : sizeof to - 1);
}

}  // namespace

}  // namespace test

using test::machine;
using test::port_log;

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
    if (reg == MSR_CYCLE_COUNTER) ++port_log().counter_reads;
    // Compared before reads is incremented, so the signal arrives ahead of the read's result, even
    // when that same read is set to fail.
    if (machine.deliver.number != 0 && machine.deliver.msr == reg &&
        machine.deliver.msr_read == msr.reads) {
        test::deliver_signal();
    }
    // A failing read is counted but leaves the value unstepped and the output untouched.
    if (msr.reads++ == msr.failing_read) return test::fail(msr.error);
    *value = msr.value;
    // Stepping follows the copy, so the first read returns the starting value: with a step of 2^20
    // from 0, reads give 0, 1048576, 2097152.
    msr.value += msr.step;
    if (reg == MSR_CYCLE_COUNTER)
        msr.value += *static_cast<volatile std::uint64_t*>(&port_log().counter_jump);
    return 0;
}

int msr_device_write(int, std::uint32_t reg, std::uint64_t value) {
    test::FakeMsr& msr = machine.msrs[reg];
    ++machine.msr_writes;
    // A failed write keeps the old value, though both write counters include it.
    if (msr.writes++ == msr.failing_write) return test::fail(msr.error);
    msr.value = value;
    return 0;
}

std::uint64_t machine_cycle_stamp() {
    machine.stamp += 64;
    return machine.stamp;
}

int enable_port_io(std::uint16_t first, unsigned count) {
    ++machine.port_io_requests;
    machine.port_io_first = first;
    machine.port_io_count = count;
    return machine.port_io_error;
}

std::uint32_t machine_port_in32(std::uint16_t port) {
    test::port_access('R');
    ++machine.port_reads;
    ++port_log().reads;
    machine.stamp += machine.port_read_cycles;
    const auto it = machine.ports.find(port);
    return it == machine.ports.end() ? 0 : it->second;
}

void machine_port_out32(std::uint16_t port, std::uint32_t value) {
    test::port_access('W');
    ++machine.port_writes;
    machine.writes.push_back(test::PortWrite{port, value});
    test::PortLog& log = port_log();
    // The slot is chosen before the count goes up, which is what tail() relies on to find the
    // latest write at writes - 1.
    log.last[log.writes % test::PortLog::KEPT] = test::PortWrite{port, value};
    ++log.writes;
}

unsigned list_gpio_chips(unsigned* numbers, unsigned capacity) {
    unsigned count = 0;
    for (const test::FakeGpioChip& chip : machine.gpio_chips) {
        // Chips beyond the capacity are dropped, and the result counts only the numbers stored.
        if (count < capacity) numbers[count++] = chip.number;
    }
    return count;
}

int open_gpio_chip(unsigned number, int* error) {
    for (std::size_t i = 0; i < machine.gpio_chips.size(); ++i) {
        const test::FakeGpioChip& chip = machine.gpio_chips[i];
        if (chip.number != number) continue;
        if (chip.open_error != 0) {
            *error = chip.open_error;
            return -1;
        }
        ++machine.chip_opens;
        return 100 + static_cast<int>(i);
    }
    *error = ENOENT;
    return -1;
}

int read_gpio_chip_info(int fd, GpioChipInfo* info) {
    const test::FakeGpioChip* chip = test::chip_of(fd);
    if (chip == nullptr) return EBADF;
    if (chip->info_error != 0) return chip->info_error;
    test::copy_name(info->name, "gpiochip" + std::to_string(chip->number));
    test::copy_name(info->label, chip->label);
    info->lines = chip->lines;
    return 0;
}

int read_gpio_line_info(int fd, std::uint32_t offset, GpioLineInfo* info) {
    const test::FakeGpioChip* chip = test::chip_of(fd);
    if (chip == nullptr) return EBADF;
    // Counted before the offset and error checks, so refused requests on an open chip are
    // included.
    ++machine.line_requests;
    if (offset >= chip->lines) return EINVAL;
    const auto found = chip->line.find(offset);
    if (found == chip->line.end()) {
        info->used = false;
        test::copy_name(info->consumer, "");
        return 0;
    }
    if (found->second.error != 0) return found->second.error;
    info->used = found->second.used;
    test::copy_name(info->consumer, found->second.consumer);
    return 0;
}

void close_gpio_chip(int fd) {
    if (test::chip_of(fd) != nullptr) ++machine.chip_closes;
}

int catch_signals(const int* signals, unsigned count, void (*handler)(int)) {
    // Recorded before the error is returned, so a test can see what was asked for even when
    // catching fails.
    machine.caught_signals.assign(signals, signals + count);
    machine.signal_handler = handler;
    if (machine.catch_error != 0) return machine.catch_error;
    if (machine.install_signals) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // Blocks the whole set while the handler runs, so one caught signal cannot interrupt the
        // handling of another.
        for (unsigned i = 0; i < count; ++i)
            sigaddset(&action.sa_mask, signals[i]);
        for (unsigned i = 0; i < count; ++i)
            ::sigaction(signals[i], &action, nullptr);
    }
    return 0;
}

}  // namespace zok

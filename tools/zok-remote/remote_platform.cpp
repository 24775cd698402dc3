// SPDX-License-Identifier: Apache-2.0
#include "remote_platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "board/platform.h"

namespace zok {

namespace {

sim::SimBoard* g_board = nullptr;
remote::RemoteAdapter* g_adapter = nullptr;
unsigned g_mhz = 500;
// The counter's value at g_epoch, set by a write of the counter.
std::uint64_t g_counter_base = 0;
std::chrono::steady_clock::time_point g_epoch;
std::uint64_t g_ahead = 0;  // in a copy running ahead: waits take no time

sim::SimBoard& board() {
    if (g_board == nullptr) [[unlikely]] {
        std::fputs("zok-remote: no board is installed\n", stderr);
        std::abort();
    }
    return *g_board;
}

bool g_counter_read_last = false;  // the last primitive call read the counter

std::uint64_t counter_now() {
    if (remote::speculating()) return g_ahead += std::uint64_t{1} << 40;
    // A wait reads the counter again and again: it ends at most a tenth of a
    // millisecond late, and leaves the processor to others meanwhile.
    if (g_counter_read_last) std::this_thread::sleep_for(std::chrono::microseconds(100));
    g_counter_read_last = true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - g_epoch)
                        .count();
    return g_counter_base + static_cast<std::uint64_t>(ns) * g_mhz / 1000u;
}

}  // namespace

std::uint16_t msr_read(std::uint32_t reg, std::uint32_t* low, std::uint32_t* high) {
    if (reg != sim::MSR_CYCLE_COUNTER) {
        g_counter_read_last = false;
        return board().msr_read(reg, low, high);
    }
    const std::uint64_t value = counter_now();
    if (low != nullptr) *low = static_cast<std::uint32_t>(value);
    if (high != nullptr) *high = static_cast<std::uint32_t>(value >> 32);
    return 0;
}

void msr_write(std::uint32_t reg, std::uint32_t low, std::uint32_t high) {
    g_counter_read_last = false;
    if (reg != sim::MSR_CYCLE_COUNTER) {
        board().msr_write(reg, low, high);
        return;
    }
    // A wait starts with a write of the counter: the cycles before it reach
    // the chain first.
    if (g_adapter != nullptr) g_adapter->flush();
    g_epoch = std::chrono::steady_clock::now();
    g_counter_base = (std::uint64_t{high} << 32) | low;
}

std::uint32_t port_in32(std::uint16_t port) {
    g_counter_read_last = false;
    return board().port_in32(port);
}
void port_out32(std::uint16_t port, std::uint32_t value) {
    g_counter_read_last = false;
    board().port_out32(port, value);
}

// The host's clock in core cycles, as the time stamp counter counts them
// on the board; ahead of the chain, as fast as asked.
std::uint64_t cycle_stamp() {
    if (remote::speculating()) return g_ahead += std::uint64_t{1} << 40;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - g_epoch)
                        .count();
    return static_cast<std::uint64_t>(ns) * g_mhz / 1000u;
}

bool platform_open(const char** reason) {
    if (g_board != nullptr) return true;
    *reason = "no board is installed";
    return false;
}

namespace remote {

void install(sim::SimBoard& board, RemoteAdapter& adapter, unsigned core_mhz) {
    g_board = &board;
    g_adapter = &adapter;
    g_mhz = core_mhz;
    g_epoch = std::chrono::steady_clock::now();
}

void uninstall() {
    g_board = nullptr;
    g_adapter = nullptr;
}

}  // namespace remote

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
// The primitives of the benchmark platform. They live in a translation unit
// of their own, so every call the player makes stays a real call.
#include "sink_platform.h"

#include "board/gpio.h"
#include "board/platform.h"

namespace zok {

namespace bench {
std::uint64_t sink = 0;
}  // namespace bench

namespace {

// The read-back never shows TDO high, so expected zeros always match.
constexpr std::uint32_t TDO_CLEAR = ~pin_address(ROLE_TDO).set_pattern;

std::uint64_t msr_reads = 0;

}  // namespace

std::uint16_t msr_read(std::uint32_t reg, std::uint32_t* low, std::uint32_t* high) {
    bench::sink += reg;
    // Every register reads as a cycle counter that moves 2^20 cycles a read,
    // so a wait of a millisecond ends after a few reads at any core clock.
    const std::uint64_t now = ++msr_reads << 20;
    if (low != nullptr) *low = static_cast<std::uint32_t>(now);
    if (high != nullptr) *high = static_cast<std::uint32_t>(now >> 32);
    return 0;
}

void msr_write(std::uint32_t reg, std::uint32_t low, std::uint32_t high) {
    bench::sink += reg + low + high;
}

std::uint32_t port_in32(std::uint16_t port) {
    bench::sink += port;
    return static_cast<std::uint32_t>(bench::sink) & TDO_CLEAR;
}

void port_out32(std::uint16_t port, std::uint32_t value) {
    bench::sink += port + value;
}

// A stamp that moves on at every read, so a timed TCK level ends.
std::uint64_t cycle_stamp() {
    static std::uint64_t stamp = 0;
    stamp += 64;
    return stamp;
}

bool platform_open(const char** /*reason*/) {
    return true;
}

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
#include "fuzz/fuzz_platform.h"

#include "board/platform.h"
#include "sim/sim_board.h"

namespace zok::fuzz {

// The player's hardware primitives, forwarded to the installed simulated board and charged to
// calls_left before they run. When the budget is gone, control jumps to budget_exhausted, so
// setjmp on it, the budget and the board must be in place before the first charged call.
std::jmp_buf budget_exhausted;
std::uint64_t calls_left = 0;

namespace {

sim::SimBoard& spend() {
    if (calls_left == 0) std::longjmp(budget_exhausted, 1);
    --calls_left;
    return *sim::current_board;
}

}  // namespace

}  // namespace zok::fuzz

namespace zok {

void fuzz_work(std::size_t units) {
    // Compared before subtracting, as calls_left is unsigned and would wrap; units equal to the
    // remainder still pass.
    if (fuzz::calls_left < units) std::longjmp(fuzz::budget_exhausted, 1);
    fuzz::calls_left -= units;
}

std::uint16_t msr_read(std::uint32_t reg, std::uint32_t* low, std::uint32_t* high) {
    return fuzz::spend().msr_read(reg, low, high);
}
void msr_write(std::uint32_t reg, std::uint32_t low, std::uint32_t high) {
    fuzz::spend().msr_write(reg, low, high);
}
std::uint32_t port_in32(std::uint16_t port) {
    return fuzz::spend().port_in32(port);
}
void port_out32(std::uint16_t port, std::uint32_t value) {
    fuzz::spend().port_out32(port, value);
}
std::uint64_t cycle_stamp() {
    return fuzz::spend().read_stamp();
}
bool platform_open(const char**) {
    return true;
}

}  // namespace zok

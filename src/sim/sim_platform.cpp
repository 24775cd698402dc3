// SPDX-License-Identifier: Apache-2.0
// The platform primitives of zok-sim and of the tests: every call goes to the
// installed simulated board.
#include "board/platform.h"
#include "sim/sim_board.h"

namespace zok {

namespace {

// Never null: while no board is installed, the unplugged board stops the
// run at its first access.
inline sim::SimBoard& board() {
    return *sim::current_board;
}

}  // namespace

std::uint16_t msr_read(std::uint32_t reg, std::uint32_t* low, std::uint32_t* high) {
    return board().msr_read(reg, low, high);
}
void msr_write(std::uint32_t reg, std::uint32_t low, std::uint32_t high) {
    board().msr_write(reg, low, high);
}
std::uint32_t port_in32(std::uint16_t port) {
    return board().port_in32(port);
}
void port_out32(std::uint16_t port, std::uint32_t value) {
    board().port_out32(port, value);
}
std::uint64_t cycle_stamp() {
    return board().read_stamp();
}

bool platform_open(const char** reason) {
    if (sim::installed_board() != nullptr) return true;
    *reason = "no simulated board is installed";
    return false;
}

}  // namespace zok

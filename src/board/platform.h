// SPDX-License-Identifier: Apache-2.0
// The four privileged primitives of the board, and the check that they may
// be used. Exactly one platform is linked into each executable (the Linux
// hardware platform, the simulated board, or the benchmark sink), so calls
// go straight to it with no indirection.
#pragma once

#include <cstdint>

namespace zok {

// Reads the 64-bit model-specific register into the halves that are given
// (either pointer may be null). Always returns 0.
std::uint16_t msr_read(std::uint32_t reg, std::uint32_t* low, std::uint32_t* high);
void msr_write(std::uint32_t reg, std::uint32_t low, std::uint32_t high);
std::uint32_t port_in32(std::uint16_t port);
void port_out32(std::uint16_t port, std::uint32_t value);

// The processor's cycle stamp: core clock cycles from some moment, read
// without a system call (the time stamp counter). It may go back when the
// cycle counter is set. Only the lean pin protocol of --fast-pins reads it,
// to time TCK's levels.
std::uint64_t cycle_stamp();

// Called once before anything touches the board. False, with a short reason,
// when this machine is not one the primitives may drive.
bool platform_open(const char** reason);

}  // namespace zok

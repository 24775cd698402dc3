// Trace lines of the simulated board: one per primitive call, upper-case
// hexadecimal with leading zeros.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zok::sim {

// "MR 5140000C 0000F00100006100": register, then high and low half.
void trace_msr(std::FILE* out, const char* kind, std::uint32_t reg, std::uint64_t value);
// "PO 6100 00400000": port, then the value read or written.
void trace_port(std::FILE* out, const char* kind, std::uint16_t port, std::uint32_t value);

}  // namespace zok::sim

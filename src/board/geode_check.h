// SPDX-License-Identifier: Apache-2.0
// The check the hardware platform makes of the processor before it touches
// a port: the primitives write to fixed I/O ports and MSRs of the board,
// which on any other machine belong to something else.
#pragma once

namespace zok {

struct CpuIdentity {
    char vendor[13];  // CPUID leaf 0, zero-terminated
    unsigned family;  // base family of leaf 1
    unsigned model;   // base model of leaf 1
};

// Null when the identity is an AMD Geode LX (AuthenticAMD, family 5,
// model 10), else the reason to refuse.
const char* geode_refusal(const CpuIdentity& cpu);

}  // namespace zok

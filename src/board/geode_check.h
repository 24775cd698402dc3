// The checks the hardware platform makes before it touches a port: the
// primitives write to fixed I/O ports and MSRs of the board, which on any
// other machine belong to something else.
#pragma once

#include <cstdint>

namespace zok {

struct CpuIdentity {
    char vendor[13];  // CPUID leaf 0, zero-terminated
    unsigned family;  // base family of leaf 1
    unsigned model;   // base model of leaf 1
};

// The identity of the processor this runs on.
CpuIdentity read_cpu_identity();

// Null when the identity is an AMD Geode LX (AuthenticAMD, family 5,
// model 10), else the reason to refuse.
const char* geode_refusal(const CpuIdentity& cpu);

// Opens the MSR device for reading and writing; -1 with *reason set when it
// cannot be had.
int open_msr_device(const char* path, const char** reason);

}  // namespace zok

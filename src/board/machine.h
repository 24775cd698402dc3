// SPDX-License-Identifier: Apache-2.0
// The hardware platform's raw means, below its checks: the processor's
// identity, the kernel's MSR device and the I/O privilege level. Together
// with the port primitives (port_io_linux.cpp) they are all the platform
// asks of the machine, so a test links a machine of its own in their place
// and never touches /dev/cpu/*/msr or a port.
#pragma once

#include <cstdint>

#include "board/geode_check.h"

namespace zok {

// The identity of the processor this runs on.
CpuIdentity read_cpu_identity();

// Opens the MSR device for reading and writing; -1 with *reason set when it
// cannot be had.
int open_msr_device(const char* path, const char** reason);

// 0 when all eight bytes of the register moved, else an errno value.
int msr_device_read(int fd, std::uint32_t reg, std::uint64_t* value);
int msr_device_write(int fd, std::uint32_t reg, std::uint64_t value);

// Lets this process run the in and out instructions; 0 or an errno value.
int enable_port_io();

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
// The hardware platform's raw means, below its checks: the processor's
// identity, the kernel's MSR device, the kernel's GPIO character devices,
// port I/O permission and the port instructions, and the catching of the
// signals that cut a run short. They are all the platform asks of the
// machine, so a test links a machine of its own in their place and never
// touches /dev/cpu/*/msr, /dev/gpiochip* or a port.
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

// Lets this process run the in and out instructions on the `count` ports
// from `first`; 0 or an errno value.
int enable_port_io(std::uint16_t first, unsigned count);

// The 32-bit in and out instructions themselves, once port I/O is enabled.
// The platform's port primitives run every port access through these.
std::uint32_t machine_port_in32(std::uint16_t port);
void machine_port_out32(std::uint16_t port, std::uint32_t value);

// The time stamp counter: core clock cycles, read without a system call.
std::uint64_t machine_cycle_stamp();

// The kernel's GPIO character devices, /dev/gpiochipN, as the chip and line
// info requests of the GPIO uAPI report them. Nothing is requested: asking
// changes no line.
inline constexpr unsigned GPIO_NAME_BYTES = 32;  // a name, zero-terminated

struct GpioChipInfo {
    char name[GPIO_NAME_BYTES];   // "gpiochip0"
    char label[GPIO_NAME_BYTES];  // the driver's label of the chip
    std::uint32_t lines;
};

struct GpioLineInfo {
    bool used;  // not free for a request: the kernel or a process holds it
    char consumer[GPIO_NAME_BYTES];
};

// The numbers N of the devices /dev/gpiochipN, at most `capacity` of them
// in ascending order; the count (0 when there are none).
unsigned list_gpio_chips(unsigned* numbers, unsigned capacity);

// Opens /dev/gpiochipN: the descriptor, or -1 with *error set.
int open_gpio_chip(unsigned number, int* error);
// 0 or an errno value.
int read_gpio_chip_info(int fd, GpioChipInfo* info);
int read_gpio_line_info(int fd, std::uint32_t offset, GpioLineInfo* info);
void close_gpio_chip(int fd);

// Has `handler` run on each of the `count` signals, with all of them
// blocked while it runs. A signal that this process was started with
// ignored stays ignored (nohup, a background job). 0 or an errno value.
int catch_signals(const int* signals, unsigned count, void (*handler)(int));

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
// The machine under the hardware platform: CPUID, the kernel's MSR device
// (the register number is the file offset) and the I/O privilege level.
#include <cpuid.h>
#include <fcntl.h>
#include <sys/io.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board/machine.h"

namespace zok {

// With 32-bit offsets every register from 0x80000000 up would read as 0 and
// never be written.
static_assert(sizeof(off_t) >= 8, "the MSR device needs 64-bit file offsets");

CpuIdentity read_cpu_identity() {
    CpuIdentity cpu{};
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return cpu;
    std::memcpy(cpu.vendor + 0, &ebx, 4);
    std::memcpy(cpu.vendor + 4, &edx, 4);
    std::memcpy(cpu.vendor + 8, &ecx, 4);
    cpu.vendor[12] = '\0';
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return cpu;
    cpu.family = (eax >> 8) & 0x0Fu;
    cpu.model = (eax >> 4) & 0x0Fu;
    return cpu;
}

int open_msr_device(const char* path, const char** reason) {
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *reason = errno == ENOENT ? "the MSR device is missing (load the msr kernel module)"
                                  : "the MSR device cannot be opened (run as root)";
    }
    return fd;
}

namespace {

// The device moves a register whole or fails with errno set; a short count
// is reported as an I/O error all the same.
int transfer_result(ssize_t moved) {
    if (moved == 8) return 0;
    return moved < 0 ? errno : EIO;
}

}  // namespace

int msr_device_read(int fd, std::uint32_t reg, std::uint64_t* value) {
    return transfer_result(::pread(fd, value, sizeof *value, static_cast<off_t>(reg)));
}

int msr_device_write(int fd, std::uint32_t reg, std::uint64_t value) {
    return transfer_result(::pwrite(fd, &value, sizeof value, static_cast<off_t>(reg)));
}

int enable_port_io() {
    return iopl(3) == 0 ? 0 : errno;
}

}  // namespace zok

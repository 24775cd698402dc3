// SPDX-License-Identifier: Apache-2.0
// The machine under the hardware platform: CPUID, the kernel's MSR device
// (the register number is the file offset), the GPIO character devices,
// port I/O permission and the signal actions.
#include <cpuid.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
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

int enable_port_io(std::uint16_t first, unsigned count) {
    // ioperm opens only these ports (every port since Linux 2.6.8); iopl(3)
    // would open all 65536 and the interrupt flag with them.
    return ioperm(first, count, 1) == 0 ? 0 : errno;
}

namespace {

// N when `name` is "gpiochipN" with N in decimal digits alone, else -1.
long gpio_chip_number(const char* name) {
    constexpr char PREFIX[] = "gpiochip";
    if (std::strncmp(name, PREFIX, sizeof PREFIX - 1) != 0) return -1;
    const char* digits = name + sizeof PREFIX - 1;
    if (*digits == '\0') return -1;
    long number = 0;
    for (const char* d = digits; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9' || number > 99999) return -1;
        number = number * 10 + (*d - '0');
    }
    return number;
}

// The kernel's name fields need not be terminated when they are full.
void copy_name(char (&to)[GPIO_NAME_BYTES], const char* from) {
    std::memcpy(to, from, GPIO_NAME_BYTES);
    to[GPIO_NAME_BYTES - 1] = '\0';
}

static_assert(GPIO_NAME_BYTES == GPIO_MAX_NAME_SIZE, "the uAPI's name size");

}  // namespace

unsigned list_gpio_chips(unsigned* numbers, unsigned capacity) {
    DIR* dev = ::opendir("/dev");
    if (dev == nullptr) return 0;
    unsigned count = 0;
    while (const dirent* entry = ::readdir(dev)) {
        const long found = gpio_chip_number(entry->d_name);
        if (found < 0) continue;
        const auto number = static_cast<unsigned>(found);
        // Kept in ascending order; past capacity the highest numbers drop.
        unsigned at = count;
        while (at > 0 && numbers[at - 1] > number)
            --at;
        if (at >= capacity) continue;
        const unsigned last = count < capacity ? count : capacity - 1;
        for (unsigned i = last; i > at; --i)
            numbers[i] = numbers[i - 1];
        numbers[at] = number;
        if (count < capacity) ++count;
    }
    ::closedir(dev);
    return count;
}

int open_gpio_chip(unsigned number, int* error) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/gpiochip%u", number);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) *error = errno;
    return fd;
}

int read_gpio_chip_info(int fd, GpioChipInfo* info) {
    gpiochip_info chip{};
    if (::ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &chip) != 0) return errno;
    copy_name(info->name, chip.name);
    copy_name(info->label, chip.label);
    info->lines = chip.lines;
    return 0;
}

int read_gpio_line_info(int fd, std::uint32_t offset, GpioLineInfo* info) {
    // The second version of the request (Linux 5.10), then the first (4.8).
    gpio_v2_line_info line{};
    line.offset = offset;
    if (::ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, &line) == 0) {
        info->used = (line.flags & GPIO_V2_LINE_FLAG_USED) != 0;
        copy_name(info->consumer, line.consumer);
        return 0;
    }
    if (errno != ENOTTY && errno != EINVAL) return errno;
    gpioline_info old{};
    old.line_offset = offset;
    if (::ioctl(fd, GPIO_GET_LINEINFO_IOCTL, &old) != 0) return errno;
    info->used = (old.flags & GPIOLINE_FLAG_KERNEL) != 0;
    copy_name(info->consumer, old.consumer);
    return 0;
}

void close_gpio_chip(int fd) {
    ::close(fd);
}

int catch_signals(const int* signals, unsigned count, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (unsigned i = 0; i < count; ++i)
        sigaddset(&action.sa_mask, signals[i]);
    for (unsigned i = 0; i < count; ++i) {
        struct sigaction old {};
        if (::sigaction(signals[i], nullptr, &old) != 0) return errno;
        if (old.sa_handler == SIG_IGN) continue;
        if (::sigaction(signals[i], &action, nullptr) != 0) return errno;
    }
    return 0;
}

}  // namespace zok

#include "board/geode_check.h"

#include <cpuid.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace zok {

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

const char* geode_refusal(const CpuIdentity& cpu) {
    if (std::strcmp(cpu.vendor, "AuthenticAMD") != 0 || cpu.family != 5 || cpu.model != 10) {
        return "this processor is not an AMD Geode LX; the JTAG pins can only be driven on the "
               "board (use zok-sim for the simulated board)";
    }
    return nullptr;
}

int open_msr_device(const char* path, const char** reason) {
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *reason = errno == ENOENT ? "the MSR device is missing (load the msr kernel module)"
                                  : "the MSR device cannot be opened (run as root)";
    }
    return fd;
}

}  // namespace zok

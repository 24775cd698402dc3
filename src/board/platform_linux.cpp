// The hardware platform: MSRs through the kernel's MSR device, ports through
// the I/O privilege level and the 32-bit in/out instructions.
#include <sys/io.h>
#include <unistd.h>

#include "board/geode_check.h"
#include "board/platform.h"

namespace zok {

namespace {

constexpr const char* MSR_DEVICE = "/dev/cpu/0/msr";
// The register number is the file offset: with 32-bit offsets every register
// from 0x80000000 up would read as 0 and never be written.
static_assert(sizeof(off_t) >= 8, "the MSR device needs 64-bit file offsets");
int msr_fd = -1;

}  // namespace

bool platform_open(const char** reason) {
    if (const char* refusal = geode_refusal(read_cpu_identity())) {
        *reason = refusal;
        return false;
    }
    msr_fd = open_msr_device(MSR_DEVICE, reason);
    if (msr_fd < 0) return false;
    if (iopl(3) != 0) {
        *reason = "port I/O is not permitted (run as root)";
        return false;
    }
    return true;
}

std::uint16_t msr_read(std::uint32_t reg, std::uint32_t* low, std::uint32_t* high) {
    std::uint64_t value = 0;
    if (::pread(msr_fd, &value, sizeof value, static_cast<off_t>(reg)) != sizeof value) value = 0;
    if (low != nullptr) *low = static_cast<std::uint32_t>(value);
    if (high != nullptr) *high = static_cast<std::uint32_t>(value >> 32);
    return 0;
}

void msr_write(std::uint32_t reg, std::uint32_t low, std::uint32_t high) {
    const std::uint64_t value = (std::uint64_t{high} << 32) | low;
    (void)::pwrite(msr_fd, &value, sizeof value, static_cast<off_t>(reg));
}

std::uint32_t port_in32(std::uint16_t port) {
    return inl(port);
}

void port_out32(std::uint16_t port, std::uint32_t value) {
    outl(value, port);
}

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
// The port instructions of the machine: the 32-bit in and out, once
// platform_open has port I/O permission for the GPIO block. Nothing else
// runs between the platform's port primitives and the port. The cycle
// stamp is the time stamp counter, read by its own instruction.
#include <sys/io.h>
#include <x86intrin.h>

#include "board/machine.h"

namespace zok {

std::uint32_t machine_port_in32(std::uint16_t port) {
    return inl(port);
}

void machine_port_out32(std::uint16_t port, std::uint32_t value) {
    outl(value, port);
}

std::uint64_t machine_cycle_stamp() {
    return __rdtsc();
}

}  // namespace zok

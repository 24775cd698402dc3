// SPDX-License-Identifier: Apache-2.0
// The port primitives of the hardware platform: the 32-bit in and out
// instructions, once platform_open has the I/O privilege level. Nothing
// else runs between the player and the port.
#include <sys/io.h>

#include "board/platform.h"

namespace zok {

std::uint32_t port_in32(std::uint16_t port) {
    return inl(port);
}

void port_out32(std::uint16_t port, std::uint32_t value) {
    outl(value, port);
}

}  // namespace zok

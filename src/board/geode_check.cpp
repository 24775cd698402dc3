// SPDX-License-Identifier: Apache-2.0
#include "board/geode_check.h"

#include <cstring>

namespace zok {

// Compares the vendor string, base family and base model with the one accepted processor; a single
// mismatch returns the refusal text, a full match null.
const char* geode_refusal(const CpuIdentity& cpu) {
    if (std::strcmp(cpu.vendor, "AuthenticAMD") != 0 || cpu.family != 5 || cpu.model != 10) {
        return "this processor is not an AMD Geode LX; the JTAG pins can only be driven on the "
               "board (use zok-sim for the simulated board)";
    }
    return nullptr;
}

}  // namespace zok

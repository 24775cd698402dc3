// SPDX-License-Identifier: Apache-2.0
#include "board/timebase.h"

#include "board/platform.h"

namespace zok {

std::uint16_t cpu_mhz() {
    std::uint32_t high = 0;
    msr_read(MSR_PLL_CONFIG, nullptr, &high);
    std::uint32_t field = (high >> 1) & 0x1Fu;
    // Five bits reach 31 but the table ends at 17: field 4 gives 166, fields 0 and 20 the
    // fallback.
    std::uint16_t mhz = field < 18 ? mhz_table[field] : 0;
    return mhz != 0 ? mhz : FALLBACK_MHZ;
}

namespace {

std::uint64_t read_counter() {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    msr_read(MSR_CYCLE_COUNTER, &low, &high);
    return (std::uint64_t{high} << 32) | low;
}

}  // namespace

void delay_ms(std::uint16_t ms) {
    const double ticks_per_ms = cpu_mhz() * 1000.0;
    msr_write(MSR_CYCLE_COUNTER, 0, 0);
    const std::uint64_t start = read_counter();
    // The whole 64-bit counter is used, so no request up to 65535 ms wraps.
    for (;;) {
        const std::uint64_t elapsed = read_counter() - start;
        // Strictly less: 0 ms still needs one tick, 2 ms at 600 MHz 1200001.
        if (static_cast<double>(ms) < static_cast<double>(elapsed) / ticks_per_ms) return;
    }
}

}  // namespace zok

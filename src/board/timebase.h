// SPDX-License-Identifier: Apache-2.0
// Busy-wait delays measured on the processor's cycle counter, scaled by the
// core clock read from the PLL register.
#pragma once

#include <cstdint>

namespace zok {

inline constexpr std::uint32_t MSR_PLL_CONFIG = 0x4C000014;
inline constexpr std::uint32_t MSR_CYCLE_COUNTER = 0x00001910;

// Core clock in MHz by PLL field; 0 marks the fields with no known clock.
inline constexpr std::uint16_t mhz_table[18] = {0,   0,   0,   0,   166, 200, 233, 266, 300,
                                                333, 366, 400, 433, 466, 500, 533, 566, 600};

// Assumed when the PLL field names no known clock: the fastest of the table,
// so that no wait is ever shorter than asked.
inline constexpr std::uint16_t FALLBACK_MHZ = 600;

std::uint16_t cpu_mhz();

// Returns once more than `ms` milliseconds have passed on the cycle counter.
void delay_ms(std::uint16_t ms);

}  // namespace zok

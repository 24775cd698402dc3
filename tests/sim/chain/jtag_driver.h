// SPDX-License-Identifier: Apache-2.0
// Test helper: drives a Chain the way the board does. For each TCK cycle TMS
// and TDI are set and TDO is read, then TCK rises and falls.
#pragma once

#include <cstdint>
#include <string_view>

#include "sim/chain/chain.h"

namespace zok::sim::testing {

inline Bits bits_of(std::uint64_t value, std::size_t length) {
    Bits bits(length);
    for (std::size_t i = 0; i < length && i < 64; ++i)
        bits[i] = ((value >> i) & 1) != 0;
    return bits;
}

inline std::uint64_t value_of(const Bits& bits) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bits.size() && i < 64; ++i) {
        if (bits[i]) value |= std::uint64_t{1} << i;
    }
    return value;
}

inline Bits concat(const Bits& low, const Bits& high) {
    Bits all = low;
    all.insert(all.end(), high.begin(), high.end());
    return all;
}

class Driver {
  public:
    explicit Driver(Chain& chain) : chain_(chain) {}

    // One TCK cycle; returns the TDO level read before the rising edge.
    bool clock(bool tms, bool tdi = true) {
        const bool tdo = chain_.tdo(tdi);
        chain_.rising_edge(tms, tdi);
        chain_.falling_edge();
        return tdo;
    }

    void clocks(std::string_view tms_levels) {
        for (char c : tms_levels)
            clock(c == '1');
    }

    // Five TMS-high cycles, then one into Run-Test/Idle.
    void reset_to_idle() { clocks("111110"); }

    // From Run-Test/Idle, shifts `in` (bit 0 first) through the IR or the DR
    // path and returns the bits read from TDO; ends in Run-Test/Idle.
    Bits scan_ir(const Bits& in) { return scan("1100", in); }
    Bits scan_dr(const Bits& in) { return scan("100", in); }

    // Shifts `in` while in Shift-xR; the last bit leaves for Exit1-xR when `exit`.
    Bits shift(const Bits& in, bool exit) {
        Bits out;
        for (std::size_t i = 0; i < in.size(); ++i) {
            out.push_back(clock(exit && i + 1 == in.size(), in[i]));
        }
        return out;
    }

  private:
    Bits scan(std::string_view to_shift, const Bits& in) {
        clocks(to_shift);
        Bits out = shift(in, true);
        clocks("10");  // Update-xR, Run-Test/Idle
        return out;
    }

    Chain& chain_;
};

}  // namespace zok::sim::testing

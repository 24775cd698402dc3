// SPDX-License-Identifier: Apache-2.0
// SVF numbers: integers and reals such as 100, 1E6, 2.5E-03, read exactly
// as decimals so that a wait rounded up to whole milliseconds is never a
// floating point artefact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace svf2zok {

struct Decimal {
    std::string digits;         // significant digits, no leading zeros; empty for 0
    std::int64_t exponent = 0;  // value = digits * 10^exponent
};

// Unsigned decimal, optionally with a fraction and an exponent; nullopt for
// anything else (signs other than a leading "+" included).
std::optional<Decimal> parse_decimal(std::string_view text);

struct Scaled {
    std::uint64_t whole = 0;  // the value times 10^shift, rounded down
    bool fraction = false;    // something was rounded away
    bool overflow = false;    // the whole part does not fit 64 bits
};

// value * 10^shift split into its whole part and whether a fraction remains.
Scaled scale(const Decimal& value, int shift);

// a * b, exact.
Decimal product(const Decimal& a, const Decimal& b);

// -1, 0 or 1 as a is below, equal to or above b.
int compare(const Decimal& a, const Decimal& b);

}  // namespace svf2zok

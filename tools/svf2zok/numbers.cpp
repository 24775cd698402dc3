// SPDX-License-Identifier: Apache-2.0
#include "numbers.h"

#include <algorithm>
#include <vector>

namespace svf2zok {

// Takes an optional plus but no minus, and allows "5." and ".5". No digits at all, an exponent
// without digits, or anything left over gives nullopt.
std::optional<Decimal> parse_decimal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '+') ++i;
    std::string raw;
    std::int64_t exponent = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        raw.push_back(text[i++]);
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            raw.push_back(text[i++]);
            --exponent;
        }
    }
    if (raw.empty()) return std::nullopt;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        if (i == text.size()) return std::nullopt;
        std::int64_t e = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Digits past the cap are read but ignored, so e stays below 10000000 and cannot
            // overflow.
            if (e < 1000000) e = e * 10 + (text[i] - '0');
            ++i;
        }
        exponent += negative ? -e : e;
    }
    if (i != text.size()) return std::nullopt;
    Decimal value;
    const std::size_t first = raw.find_first_not_of('0');
    if (first == std::string::npos) return value;
    std::size_t last = raw.find_last_not_of('0');
    // Trailing zeros move into the exponent: "12.50" is read as 1250 with exponent -2 and becomes
    // 125 with exponent -1.
    exponent += static_cast<std::int64_t>(raw.size() - 1 - last);
    value.digits = raw.substr(first, last - first + 1);
    // Past 40 digits only whether something was dropped matters: no value
    // this compiler accepts has more than 20 whole digits.
    if (value.digits.size() > 40) {
        exponent += static_cast<std::int64_t>(value.digits.size() - 40);
        value.digits.resize(40);
        // The nonzero last digit stands for whatever was dropped, so scale() reports a fraction
        // for any such value within its 20-digit limit.
        value.digits.back() = '1';
    }
    value.exponent = exponent;
    return value;
}

// Computes value times ten to the shift. 125 with exponent -1 gives whole 12 and a fraction for
// shift 0, and exactly 12500 for shift 3.
Scaled scale(const Decimal& value, int shift) {
    Scaled result;
    if (value.digits.empty()) return result;
    const std::int64_t e = value.exponent + shift;
    const auto n = static_cast<std::int64_t>(value.digits.size());
    // Digits that belong to the whole part: all of them plus e zeros when
    // e >= 0, else the first n + e.
    const std::int64_t whole_digits = n + e;
    if (whole_digits > 20) {
        result.overflow = true;
        return result;
    }
    for (std::int64_t k = 0; k < whole_digits; ++k) {
        const unsigned d =
            k < n ? static_cast<unsigned>(value.digits[static_cast<std::size_t>(k)] - '0') : 0u;
        // Tested before multiplying, because a 20-digit number can still exceed 64 bits.
        if (result.whole > (UINT64_MAX - d) / 10) {
            result.overflow = true;
            return result;
        }
        result.whole = result.whole * 10 + d;
    }
    for (std::int64_t k = whole_digits < 0 ? 0 : whole_digits; k < n; ++k) {
        if (value.digits[static_cast<std::size_t>(k)] != '0') result.fraction = true;
    }
    return result;
}

Decimal product(const Decimal& a, const Decimal& b) {
    Decimal result;
    if (a.digits.empty() || b.digits.empty()) return result;
    // Schoolbook multiplication, least significant digit last; the parser
    // keeps at most 40 digits of each.
    std::vector<unsigned> sum(a.digits.size() + b.digits.size(), 0);
    for (std::size_t i = a.digits.size(); i-- > 0;) {
        for (std::size_t j = b.digits.size(); j-- > 0;) {
            // Cell 0 is left free for the last carry. Carries wait for the next loop.
            sum[i + j + 1] +=
                static_cast<unsigned>(a.digits[i] - '0') * static_cast<unsigned>(b.digits[j] - '0');
        }
    }
    for (std::size_t k = sum.size(); k-- > 1;) {
        sum[k - 1] += sum[k] / 10;
        sum[k] %= 10;
    }
    std::size_t first = 0;
    while (first < sum.size() && sum[first] == 0)
        ++first;
    std::size_t last = sum.size();
    while (last > first && sum[last - 1] == 0)
        --last;
    for (std::size_t k = first; k < last; ++k)
        result.digits.push_back(static_cast<char>('0' + sum[k]));
    // Dropped zero cells count in the exponent: 25 times 4 leaves the digit 1 and adds 2.
    result.exponent = a.exponent + b.exponent + static_cast<std::int64_t>(sum.size() - last);
    return result;
}

int compare(const Decimal& a, const Decimal& b) {
    if (a.digits.empty() || b.digits.empty()) {
        return a.digits.empty() == b.digits.empty() ? 0 : (a.digits.empty() ? -1 : 1);
    }
    // Without leading zeros the one with more whole digits is the larger;
    // with as many, the digits decide, read from the first.
    const std::int64_t a_top = static_cast<std::int64_t>(a.digits.size()) + a.exponent;
    const std::int64_t b_top = static_cast<std::int64_t>(b.digits.size()) + b.exponent;
    if (a_top != b_top) return a_top < b_top ? -1 : 1;
    const std::size_t n = std::max(a.digits.size(), b.digits.size());
    for (std::size_t k = 0; k < n; ++k) {
        const char x = k < a.digits.size() ? a.digits[k] : '0';
        const char y = k < b.digits.size() ? b.digits[k] : '0';
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace svf2zok

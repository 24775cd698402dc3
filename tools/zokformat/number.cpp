// SPDX-License-Identifier: Apache-2.0
#include "zokformat/number.h"

namespace zok::format {

unsigned minimal_width(std::uint64_t raw) {
    unsigned width = 1;
    // For 300, 300 >> 7 is 2 and 300 >> 14 is 0, so the width is 2. The loop stops at 5 even if
    // bits above the 35th remain; number_fits is the test that rejects such a value.
    while (width < max_number_width && (raw >> (7 * width)) != 0)
        ++width;
    return width;
}

Number make_number(std::uint64_t raw) {
    return Number{raw, minimal_width(raw)};
}

bool number_fits(std::uint64_t raw, unsigned width) {
    return width >= 1 && width <= max_number_width && (raw >> (7 * width)) == 0;
}

bool is_minimal(const Number& n) {
    return n.width == minimal_width(n.raw);
}

std::uint8_t* write_number(std::uint8_t* out, const Number& n) {
    for (unsigned i = 0; i < n.width; ++i) {
        auto group = static_cast<std::uint8_t>((n.raw >> (7 * i)) & 0x7Fu);
        if (i + 1 < n.width) group = static_cast<std::uint8_t>(group | 0x80u);
        *out++ = group;
    }
    return out;
}

void append_number(Bytes& out, const Number& n) {
    std::uint8_t bytes[max_number_width];
    out.insert(out.end(), bytes, write_number(bytes, n));
}

DecodedNumber decode_number(std::span<const std::uint8_t> bytes) {
    std::size_t pos = 0;
    return read_number([&] { return pos < bytes.size() ? int{bytes[pos++]} : -1; });
}

}  // namespace zok::format

// SPDX-License-Identifier: Apache-2.0
// Text from a program file or its name on the way to a terminal: a control
// byte (an escape sequence can clear the screen or retitle the window), a
// byte outside ASCII and the backslash itself are written as \xNN, so what
// is shown is what the bytes are.
#pragma once

#include <cstddef>
#include <cstdio>

namespace zok {

inline bool shown_as_is(unsigned char c) {
    return c >= 0x20 && c < 0x7F && c != '\\';
}

// Characters the byte takes on the terminal.
inline std::size_t shown_width(unsigned char c) {
    return shown_as_is(c) ? 1 : 4;
}

// Writes `length` bytes of `text` to `out`, escaped; `out` has room for
// 4 * length + 1 characters and ends with a terminator.
inline void escape_into(char* out, const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (shown_as_is(c)) {
            *out++ = static_cast<char>(c);
        } else {
            std::snprintf(out, 5, "\\x%02X", static_cast<unsigned>(c));
            out += 4;
        }
    }
    *out = '\0';
}

inline void print_escaped(std::FILE* out, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (shown_as_is(c)) {
            std::fputc(c, out);
        } else {
            std::fprintf(out, "\\x%02X", static_cast<unsigned>(c));
        }
    }
}

}  // namespace zok

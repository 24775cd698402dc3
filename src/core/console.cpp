// SPDX-License-Identifier: Apache-2.0
#include "core/console.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/progress.h"

namespace zok {

namespace {

constexpr std::size_t TEXT_SIZE = 5000;

// Assembles output; a full buffer is written out and reused, so one call's
// output has no length limit.
struct Text {
    char bytes[TEXT_SIZE];
    std::size_t length = 0;
    bool wrote = false;
    char last = '\n';

    void flush() {
        if (length == 0) return;
        progress_erase();
        std::fwrite(bytes, 1, length, stdout);
        wrote = true;
        last = bytes[length - 1];
        length = 0;
    }
    void append(const char* text, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (length == TEXT_SIZE) flush();
            bytes[length++] = text[i];
        }
    }
};

bool is_conversion_letter(char c) {
    return std::strchr("dsxXceEf", c) != nullptr && c != '\0';
}

// Between "%" and the letter only flags, width and precision may stand; a
// specification with anything else is written as plain text, so that no
// length modifier can make the formatter read an argument of another width.
bool is_spec_char(char c) {
    return std::strchr("-+ #0123456789.", c) != nullptr && c != '\0';
}

}  // namespace

void console_line_buffered() {
    // Standard output is the record a production line keeps, mostly through a
    // pipe or into a log file, where the C library would hold a whole run's
    // output until it ends: each line goes out as soon as it is complete, as
    // it does on a terminal. Only the moment of writing changes, no byte.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void console_printf(const char* format, ...) {
    Text text;
    char scratch[TEXT_SIZE];
    char spec[64];
    std::va_list args;
    va_start(args, format);
    for (const char* p = format; *p != '\0';) {
        if (*p != '%') {
            // Copy the run of plain text up to the next "%".
            const char* end = std::strchr(p, '%');
            std::size_t count = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
            text.append(p, count);
            p += count;
            continue;
        }
        if (p[1] == '%') {
            text.append("%", 1);
            p += 2;
            continue;
        }
        std::size_t n = 1;
        while (p[n] != '\0' && is_spec_char(p[n]) && n < sizeof spec - 2)
            ++n;
        if (!is_conversion_letter(p[n])) {
            // No conversion letter follows: the characters are plain text.
            text.append(p, n);
            p += n;
            continue;
        }
        const char letter = p[n];
        std::memcpy(spec, p, n + 1);
        spec[n + 1] = '\0';
        p += n + 1;
        int written = 0;
        switch (letter) {
            case 'd':
                written =
                    std::snprintf(scratch, sizeof scratch, spec,
                                  static_cast<int>(static_cast<std::int16_t>(va_arg(args, int))));
                break;
            case 's': {
                const char* s = va_arg(args, const char*);
                written = std::snprintf(scratch, sizeof scratch, spec, s != nullptr ? s : "");
                break;
            }
            case 'x':
            case 'X':
            case 'c':
                written = std::snprintf(scratch, sizeof scratch, spec,
                                        static_cast<unsigned>(va_arg(args, int)) & 0xFFu);
                break;
            case 'f':
                written =
                    std::snprintf(scratch, sizeof scratch, spec,
                                  static_cast<double>(static_cast<float>(va_arg(args, double))));
                break;
            default:  // e, E
                written = std::snprintf(scratch, sizeof scratch, spec, va_arg(args, double));
                break;
        }
        if (written <= 0) continue;
        // The output is a zero-terminated text: a character 0 adds nothing.
        std::size_t produced = std::strlen(scratch);
        text.append(scratch, produced);
    }
    va_end(args);
    text.flush();
    if (text.wrote && progress_mode() != PROGRESS_OFF) {
        // On screen before the progress line can be drawn again, and never
        // drawn over a line still being written.
        std::fflush(stdout);
        progress_line_open(text.last != '\n');
    }
}

}  // namespace zok

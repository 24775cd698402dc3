// SPDX-License-Identifier: Apache-2.0
#include "core/progress.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/escaped_text.h"

namespace zok {

namespace {

using Clock = std::chrono::steady_clock;

constexpr Clock::duration REDRAW_EVERY = std::chrono::milliseconds(250);
constexpr Clock::duration LINE_EVERY = std::chrono::seconds(5);
// The end of a long path says which file it is; with "2 of 3" and the
// times the line stays within 80 columns.
constexpr std::size_t NAME_SHOWN = 32;

struct Progress {
    ProgressMode mode = PROGRESS_OFF;
    bool active = false;
    bool drawn_once = false;
    bool on_screen = false;
    // Belongs to the console rather than to a file, so progress_begin and progress_end leave it as
    // it is.
    bool line_open = false;
    const char* name = "";
    std::uint64_t total = 0;
    std::uint32_t file_index = 0;
    std::uint32_t file_count = 0;
    Clock::time_point start;
    Clock::time_point last_draw;
};

Progress progress;

// m:ss, or h:mm:ss from an hour on.
void format_time(char* out, std::size_t size, double seconds) {
    // Converting a negative double to an unsigned type is undefined, so the value is raised to
    // zero first.
    if (seconds < 0) seconds = 0;
    const auto s = static_cast<unsigned long>(seconds);
    // 125 seconds become 2:05 and 3725 seconds become 1:02:05.
    if (s >= 3600) {
        std::snprintf(out, size, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(out, size, "%lu:%02lu", s / 60, s % 60);
    }
}

void draw(std::uint64_t done, Clock::time_point now) {
    char line[4 * NAME_SHOWN + 128];
    char elapsed[24];
    const double seconds = std::chrono::duration<double>(now - progress.start).count();
    format_time(elapsed, sizeof elapsed, seconds);
    // The end of the name, escaped, in at most NAME_SHOWN characters.
    const char* full = progress.name;
    const std::size_t length = std::strlen(full);
    std::size_t first = length;
    std::size_t width = 0;
    // Walks back from the end by whole bytes, counting a byte shown as \xNN as four columns, so an
    // escape is never split.
    while (first > 0 &&
           width + shown_width(static_cast<unsigned char>(full[first - 1])) <= NAME_SHOWN) {
        --first;
        width += shown_width(static_cast<unsigned char>(full[first]));
    }
    const char* cut = "";
    if (first > 0) {
        cut = "...";
        // The dots take three of the columns, so bytes are dropped from the front until the rest
        // fits in 29. For 40 printable characters the loop above stops at first = 8 with width 32;
        // three more go, and "..." plus 29 characters fill the 32 columns.
        while (width > NAME_SHOWN - 3)
            width -= shown_width(static_cast<unsigned char>(full[first++]));
    }
    char name[4 * NAME_SHOWN + 1];
    escape_into(name, full + first, length - first);
    char which[40] = "";
    if (progress.file_count > 0) {
        std::snprintf(which, sizeof which, "  %lu of %lu",
                      static_cast<unsigned long>(progress.file_index),
                      static_cast<unsigned long>(progress.file_count));
    }
    const char* start = progress.mode == PROGRESS_REDRAW ? "\r" : "progress: ";
    // The escape sequence clears from the cursor to the end of the line, or the tail of a longer
    // earlier drawing would stay visible.
    const char* end = progress.mode == PROGRESS_REDRAW ? "\x1b[K" : "\n";
    if (progress.total > 0) {
        // total - done is unsigned below and would wrap to a huge number if more bytes were
        // reported than the file's size.
        if (done > progress.total) done = progress.total;
        char left[24] = "?";
        // With nothing read there is no rate to go by and the division would be by zero, so the
        // estimate stays "?".
        if (done > 0) {
            // Assumes the rest goes at the average rate so far: 10 seconds for 25 of 100 bytes
            // gives 10 * 75 / 25 = 30 seconds left.
            format_time(
                left, sizeof left,
                seconds * static_cast<double>(progress.total - done) / static_cast<double>(done));
        }
        std::snprintf(line, sizeof line, "%s%s%s%s  %3u%%  %s elapsed  about %s left%s", start, cut,
                      name, which, static_cast<unsigned>(done * 100u / progress.total), elapsed,
                      left, end);
    } else {
        std::snprintf(line, sizeof line, "%s%s%s%s  %llu bytes  %s elapsed%s", start, cut, name,
                      which, static_cast<unsigned long long>(done), elapsed, end);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    // A log line is finished and stays, so in that mode progress_erase has nothing to take back.
    progress.on_screen = progress.mode == PROGRESS_REDRAW;
    progress.drawn_once = true;
    progress.last_draw = now;
}

}  // namespace

void progress_set_mode(ProgressMode mode) {
    progress.mode = mode;
}

ProgressMode progress_mode() {
    return progress.mode;
}

void progress_set_file(std::uint32_t index, std::uint32_t count) {
    progress.file_index = index;
    progress.file_count = count;
}

void progress_begin(const char* name, std::uint64_t total) {
    if (progress.mode == PROGRESS_OFF) return;
    progress_end();
    progress.active = true;
    // Lets the first update of a file draw at once, whatever time the previous file was last
    // drawn.
    progress.drawn_once = false;
    progress.name = name != nullptr ? name : "";
    progress.total = total;
    progress.start = Clock::now();
}

void progress_update(std::uint64_t done) {
    if (!progress.active || progress.line_open) return;
    const Clock::time_point now = Clock::now();
    const Clock::duration every = progress.mode == PROGRESS_REDRAW ? REDRAW_EVERY : LINE_EVERY;
    if (progress.drawn_once && now - progress.last_draw < every) return;
    draw(done, now);
}

void progress_erase() {
    if (!progress.on_screen) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    progress.on_screen = false;
}

void progress_end() {
    progress_erase();
    progress.active = false;
}

void progress_line_open(bool open) {
    progress.line_open = open;
}

}  // namespace zok

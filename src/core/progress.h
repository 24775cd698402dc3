// SPDX-License-Identifier: Apache-2.0
// Progress of a program file on standard error, for someone watching a
// terminal or reading a log: the file, the share of its bytes read, the
// time so far and an estimate of the time left.
#pragma once

#include <cstdint>

namespace zok {

enum ProgressMode : std::uint8_t {
    PROGRESS_OFF,
    PROGRESS_REDRAW,  // one line on a terminal, redrawn in place
    PROGRESS_LINES,   // a line every few seconds, for logs
};

// Bytes read between two looks at the clock: a look costs nothing worth
// measuring at that distance, and none is taken per bit.
inline constexpr std::uint32_t PROGRESS_STEP = 16 * 1024;

void progress_set_mode(ProgressMode mode);
ProgressMode progress_mode();

// The program file that begins next is file `index` of `count` named on
// the command line (count 0: say nothing of it).
void progress_set_file(std::uint32_t index, std::uint32_t count);
// A file of `total` bytes begins (0 when its size is unknown); `name` must
// stay valid until progress_end.
void progress_begin(const char* name, std::uint64_t total);
// `done` bytes of it have been read; redraws when the last drawing is old
// enough.
void progress_update(std::uint64_t done);
// Takes the line off the terminal; the next update draws it again. Called
// before anything else is printed.
void progress_erase();
void progress_end();

// The console has written part of a line: nothing is drawn until the line
// is finished, since the drawing would overwrite it.
void progress_line_open(bool open);

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
// The run report (--report FILE): JSON Lines appended to FILE, one record
// per program file run and one for the run, so a production line keeps a
// record of every board without reading the console. Written by hand with
// the standard library: the board's zok has no JSON library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine_state.h"

namespace zok {

// --- for the front end -----------------------------------------------------

// Opens the report for appending. False with the reason when it cannot be.
bool report_open(const char* path, const char** reason);
bool report_on();
// True when `path` names the report's file.
bool report_is_file(const char* path);
// Closes the report with nothing written to it.
void report_close_unwritten();
// The run begins: its start time, and the arguments the record shows
// (those given to report_set_command_line, if any, else these).
void report_run_start(int argc, char** argv);
// Program file `index` of `count` (from 1) begins.
void report_program_start(const char* name, std::uint32_t index, std::uint32_t count);
// It ended with `result`. False with the reason when its record could not
// be written.
bool report_program_end(ResultCode result, const char** reason);
// The run ends with `exit_code`; `verdict` is "PASS", "FAIL" or null when
// no verdict box was printed. Closes the report.
bool report_run_end(int exit_code, const char* verdict, const char** reason);

// --- for the executable around the player -----------------------------------

// The arguments the run record shows (a tool's whole command line, not only
// the player's part of it). `argv` must outlive the run.
void report_set_command_line(int argc, char** argv);
// After each program file, one line on standard error with what its record
// holds, starting with "`prefix`: " (null: none). Facts are gathered for it
// with or without a report.
void report_set_echo(const char* prefix);
// The target's own time: `kind` ("simulated", say) and its seconds since
// the tool started. Without it the record says "board" and counts the
// run's wall time, which is the board's.
void report_set_target_clock(const char* kind, double (*seconds)());

// --- shared with the tests ----------------------------------------------------

// Appends `text` (of `length` bytes) as a JSON string, quotes included, to
// `out` (of `capacity` bytes, at `*used`): control bytes escaped, every byte
// that is not part of well-formed UTF-8 replaced by U+FFFD. False, with
// nothing appended, when it does not fit.
bool json_string(const char* text, std::size_t length, char* out, std::size_t capacity,
                 std::size_t* used);

}  // namespace zok

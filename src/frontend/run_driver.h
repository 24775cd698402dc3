// SPDX-License-Identifier: Apache-2.0
// The program's entry: banner, argument validation, the run over the
// program files, the verdict box and the exit code.
#pragma once

#include "core/engine_state.h"

namespace zok {

inline constexpr const char* ZOK_VERSION = ZOK_PROJECT_VERSION;

// Copies the result word of a code 0 to -6 into destination (at least 23
// characters).
void result_message(ResultCode code, char* destination);

// Runs the whole command line and returns the process exit code. Before
// the original tool's arguments it takes options of its own, which begin
// with "--": `--report FILE`.
int zok_main(int argc, char** argv);

// How many values follow `argument` when it is one of those options, or
// -1: a tool that hands its command line on to zok_main keeps them for it.
int player_option_values(const char* argument);

}  // namespace zok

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

// Runs the whole command line and returns the process exit code.
int zok_main(int argc, char** argv);

}  // namespace zok

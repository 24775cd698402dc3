// SPDX-License-Identifier: Apache-2.0
// Running one program file: integrity word, version tag, TAP resets around
// the body, and the release of everything the body allocated.
#pragma once

#include <cstdint>

#include "core/engine_state.h"

namespace zok {

inline constexpr std::uint8_t INTEGRITY_MARKER = 0x65;
inline constexpr int TAG_LENGTH = 8;
inline constexpr int SUPPORTED_TAG_COUNT = 4;
extern const char supported_tags[SUPPORTED_TAG_COUNT][TAG_LENGTH + 1];

// RESULT_NO_FILE, RESULT_CRC_ERROR, RESULT_BAD_TYPE, or the body's result.
ResultCode run_program_file(const char* path);

}  // namespace zok

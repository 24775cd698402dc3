// SPDX-License-Identifier: Apache-2.0
// Program files for tests: written to the test's temporary folder, or run
// straight through the dispatcher.
#pragma once

#include <cstdint>
#include <string>

#include "support/program_bytes.h"

namespace zok::test {

// A folder made afresh for this test process and removed with everything in
// it when the process ends.
const char* temp_dir();

// Writes bytes to a fresh file in the test's temporary folder (a folder of
// its own inside temp_dir()); its path.
std::string write_temp(const Bytes& bytes, const std::string& name = "test.zok");

// Runs bytes through the dispatcher directly, with the program file stream
// reading them (no tag, no TAP resets, buffers kept for inspection).
std::int8_t dispatch_bytes(const Bytes& body);

}  // namespace zok::test

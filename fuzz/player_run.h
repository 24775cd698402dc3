// SPDX-License-Identifier: Apache-2.0
// One run of the player on program files, from the first byte to the verdict,
// on the simulated board with the default chain, checked for what must hold
// whatever the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zok::fuzz {

// Runs the files one after another as zok would (stopping at the first
// negative result), within a budget of primitive calls.
void run_files(const std::vector<std::vector<std::uint8_t>>& files);

}  // namespace zok::fuzz

// SPDX-License-Identifier: Apache-2.0
// Where a byte sits in a program file, and how many bytes a file holds: 64
// bits on every machine, so that a 32-bit build of the tools names the right
// offsets in files over 4 GiB.
#pragma once

#include <cstdint>

namespace zok::format {

using FileOffset = std::uint64_t;

}  // namespace zok::format

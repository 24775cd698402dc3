// SPDX-License-Identifier: Apache-2.0
// The platform of the fuzz targets: the simulated board, with a work budget
// counted in primitive calls and body bytes read, so that a legitimately
// long program file (a 65535-pass block of slow clocks, a 30-second delay,
// thousands of tries that only print) ends. The budget is the fuzzer's
// alone; the tool has none.
#pragma once

#include <csetjmp>
#include <cstdint>

namespace zok::fuzz {

// Where a primitive call over budget jumps to. The player keeps no state on
// the stack that needs unwinding; the caller closes the stream and releases
// the buffers afterwards.
extern std::jmp_buf budget_exhausted;
extern std::uint64_t calls_left;

}  // namespace zok::fuzz

// SPDX-License-Identifier: Apache-2.0
// The least any player can do per scanned bit on the simulated board, the
// reference the player and zok-sim are measured against on that board.
#pragma once

#include <cstdint>

#include "bench_files.h"

namespace zok::bench {

// On a fresh simulated board with the default chain, configured as
// board_init leaves it: `scans` data register scans of LONG_SDR_BITS bits
// of `tdi`, each walked from Run-Test/Idle to Shift-DR and back, each bit
// the ten primitive calls the player makes (two reads of TDO, two writes of
// TDI's level, TCK high twice and low four times) with ports and patterns
// worked out once. Gives the seconds the scans took.
double least_loop_on_board(const Bytes& tdi, unsigned scans);

}  // namespace zok::bench

// SPDX-License-Identifier: Apache-2.0
// The least any player can do per scanned bit on the simulated board, the
// reference the player and zok-sim are measured against on that board.
#pragma once

#include <cstdint>

#include "bench_files.h"
#include "board/gpio.h"
#include "core/engine_state.h"
#include "sim/chain/chain.h"
#include "sim/sim_board.h"

namespace zok::bench {

// A fresh simulated board with the default chain, installed for the player
// with the engine reset and the board configured by board_init; taken away
// again at the end of its scope.
struct DefaultChainBoard {
    sim::Chain chain{sim::default_chain_config()};
    sim::SimBoard board{sim::default_chain_config().board, &chain};

    DefaultChainBoard() {
        sim::install_board(&board);
        engine_reset();
        board_init();
    }
    ~DefaultChainBoard() { sim::install_board(nullptr); }
    DefaultChainBoard(const DefaultChainBoard&) = delete;
    DefaultChainBoard& operator=(const DefaultChainBoard&) = delete;
};

// On a fresh simulated board with the default chain, configured as
// board_init leaves it: `scans` data register scans of LONG_SDR_BITS bits
// of `tdi`, each walked from Run-Test/Idle to Shift-DR and back, each bit
// the ten primitive calls the player makes (two reads of TDO, two writes of
// TDI's level, TCK high twice and low four times) with ports and patterns
// worked out once. Gives the seconds the scans took.
double least_loop_on_board(const Bytes& tdi, unsigned scans);

}  // namespace zok::bench

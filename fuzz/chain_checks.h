// SPDX-License-Identifier: Apache-2.0
// What the chain-file and BSDL fuzz targets check of a chain the reader
// accepted: it builds and clocks, and the chain file --describe writes for
// it reads back as the same chain.
#pragma once

#include <string>

#include "sim/chain/chain.h"

namespace zok::fuzz {

inline void check_accepted_chain(const sim::ChainConfig& config) {
    sim::Chain chain(config);
    sim::ScanLogCollector log;
    chain.set_scan_log(&log);
    // Reset, then walk into Shift-IR and Shift-DR and shift through.
    bool tdi = false;
    for (int i = 0; i < 64; ++i) {
        const bool tms = i < 5 || i == 6 || i == 7 || i == 20 || i == 21 || i == 22 || i == 40;
        tdi = !tdi;
        chain.rising_edge(tms, tdi);
        chain.falling_edge();
        (void)chain.tdo(tdi);
    }
    chain.set_scan_log(nullptr);
    (void)log.text();

    std::string error;
    const auto again =
        sim::parse_chain_text(sim::format_chain_file(config), "described.toml", error);
    if (!again || !(*again == config)) __builtin_trap();
}

}  // namespace zok::fuzz

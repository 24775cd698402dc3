// SPDX-License-Identifier: Apache-2.0
// Reading the simulated board's trace back in JTAG terms: the TMS and TDI
// levels the chain samples at each rising TCK edge. The decoder follows only
// the output value registers, so it checks the player's port writes
// independently of the board's own GPIO model (pins must be configured as
// outputs, as board_init leaves them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zok::test {

struct TraceLine {
    std::string kind;  // MR, MW, PI, PO
    std::uint32_t address = 0;
    std::uint64_t value = 0;
};

std::vector<TraceLine> parse_trace(const std::string& trace);

struct Edge {
    bool tms = false;
    bool tdi = false;
};

std::vector<Edge> rising_edges(const std::string& trace, std::uint16_t gpio_base = 0x6100);

// The TMS (or TDI) level of each edge as a string of '0' and '1'.
std::string tms_levels(const std::vector<Edge>& edges);
std::string tdi_levels(const std::vector<Edge>& edges);

// Number of trace lines of one kind.
std::size_t count_kind(const std::string& trace, const std::string& kind);

}  // namespace zok::test

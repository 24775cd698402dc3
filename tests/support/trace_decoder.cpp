// SPDX-License-Identifier: Apache-2.0
#include "support/trace_decoder.h"

#include <sstream>

namespace zok::test {

// Turns the board's textual trace into records and replays its port writes to recover the JTAG
// lines. parse_trace splits the text into a kind, a hexadecimal address and a hexadecimal value;
// rising_edges follows the PO records and samples TMS and TDI when TCK goes from low to high. The
// three lines are taken to start low.
std::vector<TraceLine> parse_trace(const std::string& trace) {
    std::vector<TraceLine> lines;
    std::istringstream in(trace);
    std::string kind;
    std::string address;
    std::string value;
    while (in >> kind >> address >> value) {
        lines.push_back(TraceLine{kind,
                                  static_cast<std::uint32_t>(std::stoul(address, nullptr, 16)),
                                  std::stoull(value, nullptr, 16)});
    }
    return lines;
}

namespace {

void apply(bool& level, std::uint32_t value, unsigned bit) {
    // The upper half of the value clears and the lower half sets, with the clear tested first; a
    // bit set in neither half keeps its level. For bit 6, 0x00400000 lowers TCK and 0x40 raises
    // it.
    if ((value >> (bit + 16)) & 1u) {
        level = false;
    } else if ((value >> bit) & 1u) {
        level = true;
    }
}

}  // namespace

std::vector<Edge> rising_edges(const std::string& trace, std::uint16_t gpio_base) {
    std::vector<Edge> edges;
    bool tck = false;
    bool tms = false;
    bool tdi = false;
    for (const TraceLine& line : parse_trace(trace)) {
        if (line.kind != "PO") continue;
        const auto value = static_cast<std::uint32_t>(line.value);
        if (line.address == gpio_base) {
            const bool was = tck;
            apply(tck, value, 6);
            apply(tms, value, 5);
            // TMS has been applied by now, so a single write of 0x60 yields an edge with the new
            // TMS level.
            if (tck && !was) edges.push_back(Edge{tms, tdi});
        } else if (line.address == static_cast<std::uint16_t>(gpio_base + 0x80)) {
            apply(tdi, value, 11);
        }
    }
    return edges;
}

std::string tms_levels(const std::vector<Edge>& edges) {
    std::string out;
    for (const Edge& e : edges)
        out += e.tms ? '1' : '0';
    return out;
}

std::string tdi_levels(const std::vector<Edge>& edges) {
    std::string out;
    for (const Edge& e : edges)
        out += e.tdi ? '1' : '0';
    return out;
}

std::size_t count_kind(const std::string& trace, const std::string& kind) {
    std::size_t n = 0;
    for (const TraceLine& line : parse_trace(trace))
        if (line.kind == kind) ++n;
    return n;
}

}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
// The TMS sequences of every walk between the seven TAP states the engine
// names: the fixed transition table, and for pairs it does not hold the
// shortest sequence on the IEEE 1149.1 state graph. Constant data only, so
// tools that must predict the player's walks share it.
#pragma once

#include <array>
#include <cstdint>

#include "core/engine_state.h"

namespace zok {

struct Transition {
    TapState from;
    TapState to;
    std::uint8_t pattern;  // TMS levels, first one sent in bit 7
    std::uint8_t clocks;
};

inline constexpr std::array<Transition, 25> transition_table = {{
    {RESET, RESET, 0xFC, 6},       {RESET, IDLE, 0x00, 1},        {RESET, DRPAUSE, 0x50, 5},
    {RESET, IRPAUSE, 0x68, 6},     {IDLE, RESET, 0xE0, 3},        {IDLE, DRPAUSE, 0xA0, 4},
    {IDLE, IRPAUSE, 0xD0, 5},      {DRPAUSE, RESET, 0xF8, 5},     {DRPAUSE, IDLE, 0xC0, 3},
    {DRPAUSE, IRPAUSE, 0xF4, 7},   {DRPAUSE, DRPAUSE, 0xE8, 6},   {IRPAUSE, RESET, 0xF8, 5},
    {IRPAUSE, IDLE, 0xC0, 3},      {IRPAUSE, DRPAUSE, 0xE8, 6},   {DRPAUSE, DRSHIFT, 0x80, 2},
    {IRPAUSE, DRSHIFT, 0xE0, 5},   {DRSHIFT, DRPAUSE, 0x80, 2},   {DRSHIFT, IDLE, 0xC0, 3},
    {IRPAUSE, IRSHIFT, 0x80, 2},   {IRSHIFT, IRPAUSE, 0x80, 2},   {IRSHIFT, IDLE, 0xC0, 3},
    {DRPAUSE, DRCAPTURE, 0xE0, 4}, {DRCAPTURE, DRPAUSE, 0x80, 2}, {IDLE, DRCAPTURE, 0x80, 2},
    {IRPAUSE, DRCAPTURE, 0xE0, 4},
}};

struct Walk {
    std::uint8_t pattern;
    std::uint8_t clocks;
};

namespace tap_graph {

// The sixteen IEEE 1149.1 controller states, only to find walks the table
// does not hold.
enum Ieee : std::uint8_t {
    TLR,
    RTI,
    SEL_DR,
    CAP_DR,
    SH_DR,
    EX1_DR,
    PAUSE_DR,
    EX2_DR,
    UPD_DR,
    SEL_IR,
    CAP_IR,
    SH_IR,
    EX1_IR,
    PAUSE_IR,
    EX2_IR,
    UPD_IR,
    IEEE_COUNT
};

// next_state[s][tms]
inline constexpr std::uint8_t next_state[IEEE_COUNT][2] = {
    {RTI, TLR},         {RTI, SEL_DR},      {CAP_DR, SEL_IR},   {SH_DR, EX1_DR},
    {SH_DR, EX1_DR},    {PAUSE_DR, UPD_DR}, {PAUSE_DR, EX2_DR}, {SH_DR, UPD_DR},
    {RTI, SEL_DR},      {CAP_IR, TLR},      {SH_IR, EX1_IR},    {SH_IR, EX1_IR},
    {PAUSE_IR, UPD_IR}, {PAUSE_IR, EX2_IR}, {SH_IR, UPD_IR},    {RTI, SEL_DR},
};

inline constexpr std::uint8_t ieee_of[TAP_STATE_COUNT] = {TLR,   RTI,   PAUSE_IR, PAUSE_DR,
                                                          SH_IR, SH_DR, CAP_DR};

// Breadth-first search that tries TMS 0 before 1: the first path to reach a
// state is the shortest, and the smallest among the shortest.
constexpr Walk shortest_walk(std::uint8_t from, std::uint8_t to) {
    std::uint8_t pattern[IEEE_COUNT] = {};
    std::uint8_t length[IEEE_COUNT] = {};
    bool seen[IEEE_COUNT] = {};
    std::uint8_t queue[IEEE_COUNT] = {};
    unsigned head = 0;
    unsigned tail = 0;
    queue[tail++] = from;
    seen[from] = true;
    // A walk to the state it starts from (only RESET asks for one) needs at
    // least one clock, so the start is searched from its successors.
    if (from == to) seen[from] = false;
    while (head < tail) {
        std::uint8_t s = queue[head++];
        for (std::uint8_t tms = 0; tms < 2; ++tms) {
            std::uint8_t n = next_state[s][tms];
            if (seen[n]) continue;
            seen[n] = true;
            length[n] = static_cast<std::uint8_t>(length[s] + 1);
            pattern[n] = static_cast<std::uint8_t>(pattern[s] | (tms << (8 - length[n])));
            if (n == to) return Walk{pattern[n], length[n]};
            queue[tail++] = n;
        }
    }
    return Walk{0, 0};
}

inline constexpr auto walk_matrix = [] {
    std::array<std::array<Walk, TAP_STATE_COUNT>, TAP_STATE_COUNT> walks{};
    for (std::uint8_t from = 0; from < TAP_STATE_COUNT; ++from) {
        for (std::uint8_t to = 0; to < TAP_STATE_COUNT; ++to) {
            walks[from][to] = shortest_walk(ieee_of[from], ieee_of[to]);
        }
    }
    // The table's own entries win; the search order keeps the first match.
    for (std::size_t i = transition_table.size(); i-- > 0;) {
        const Transition& t = transition_table[i];
        walks[t.from][t.to] = Walk{t.pattern, t.clocks};
    }
    return walks;
}();

}  // namespace tap_graph

// The walk tap_goto takes for a pair: the table's entry where it holds the
// pair, else the shortest TMS sequence on the IEEE 1149.1 state graph (the
// smallest as a binary number, first level most significant, among equals).
constexpr Walk walk_for(TapState from, TapState to) {
    if (from >= TAP_STATE_COUNT || to >= TAP_STATE_COUNT) return Walk{0, 0};
    return tap_graph::walk_matrix[from][to];
}

}  // namespace zok

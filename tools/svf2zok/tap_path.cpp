// SPDX-License-Identifier: Apache-2.0
#include "tap_path.h"

#include <array>

namespace svf2zok {

namespace {

using namespace zok::tap_graph;

// Translates between SVF state names, IEEE states and the player's own codes, and turns an
// explicit state path into steps the player can run. compile_path first checks the path clock by
// clock, then looks for a chain of player walks and TMS-low clock runs that covers it exactly. It
// compares against walk_states, which replays a walk's TMS bits through next_state. No state is
// kept between calls. This table is indexed by the Ieee value, so its order must match that enum.
constexpr std::array<std::string_view, IEEE_COUNT> names = {
    "RESET",    "IDLE",     "DRSELECT",  "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2",
    "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT",   "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE",
};

bool one_tck_apart(std::uint8_t from, std::uint8_t to) {
    return next_state[from][0] == to || next_state[from][1] == to;
}

// TMS low holds the TAP in these, so CLOCKS stays there.
bool held_by_tms_low(Ieee state) {
    // Test-Logic-Reset is missing because staying there takes TMS high; a TMS-low clock would
    // leave it.
    return state == RTI || state == PAUSE_DR || state == PAUSE_IR || state == SH_DR ||
           state == SH_IR;
}

}  // namespace

std::string_view svf_state_name(Ieee state) {
    return state < IEEE_COUNT ? names[state] : std::string_view("?");
}

std::optional<Ieee> svf_state(std::string_view name) {
    for (std::uint8_t s = 0; s < IEEE_COUNT; ++s) {
        if (names[s] == name) return static_cast<Ieee>(s);
    }
    return std::nullopt;
}

std::optional<zok::TapState> player_state(Ieee state) {
    // Searches ieee_of backwards. A state without a code can be passed through during a walk, but
    // no step can start or end there.
    for (std::uint8_t t = 0; t < zok::TAP_STATE_COUNT; ++t) {
        if (ieee_of[t] == state) return static_cast<zok::TapState>(t);
    }
    return std::nullopt;
}

Ieee ieee_state(zok::TapState state) {
    return static_cast<Ieee>(ieee_of[state]);
}

bool is_stable(Ieee state) {
    return state == TLR || state == RTI || state == PAUSE_DR || state == PAUSE_IR;
}

std::vector<Ieee> same_state_path(Ieee stable) {
    switch (stable) {
        case RTI:
            return {RTI};
        case PAUSE_DR:
            // Capture goes straight to Exit1, so these six clocks never enter Shift and no bit is
            // shifted.
            return {EX2_DR, UPD_DR, SEL_DR, CAP_DR, EX1_DR, PAUSE_DR};
        case PAUSE_IR:
            return {EX2_IR, UPD_IR, SEL_DR, SEL_IR, CAP_IR, EX1_IR, PAUSE_IR};
        default:
            return {TLR};
    }
}

std::vector<Ieee> walk_states(zok::TapState from, zok::TapState to) {
    std::vector<Ieee> states;
    // Staying put needs no clocks, except that RESET to RESET still takes its walk from walk_for.
    if (from == to && to != zok::RESET) return states;
    const zok::Walk walk = zok::walk_for(from, to);
    std::uint8_t s = ieee_of[from];
    for (unsigned i = 0; i < walk.clocks; ++i) {
        // TMS bits are taken from bit 7 downwards: the first clock uses bit 7, the third bit 5.
        s = next_state[s][(static_cast<unsigned>(walk.pattern) >> (7u - i)) & 1u];
        states.push_back(static_cast<Ieee>(s));
    }
    return states;
}

PathResult compile_path(zok::TapState from, const std::vector<Ieee>& path) {
    PathResult result;
    // seq[0] is the state the TAP is in, seq[i] the state after the i-th TCK.
    std::vector<Ieee> seq{ieee_state(from)};
    std::vector<std::size_t> origin{0};  // index into path of each seq entry, + 1
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (!one_tck_apart(seq.back(), path[i])) {
            result.bad_index = i;
            result.reason = std::string(svf_state_name(path[i])) + " does not follow " +
                            std::string(svf_state_name(seq.back())) + " in one TCK";
            return result;
        }
        // Dropping repeats makes seq shorter than path, hence origin. From RESET, the path RESET
        // RESET IDLE gives seq {TLR, RTI} and origin {0, 3}.
        if (path[i] == TLR && seq.back() == TLR) continue;
        seq.push_back(path[i]);
        origin.push_back(i + 1);
    }
    if (seq.size() == 1) {
        // Only Test-Logic-Reset asked for, and the TAP is there already.
        if (seq[0] == TLR && !path.empty())
            result.steps.push_back({PathStep::Kind::state, zok::RESET, 0});
        result.ok = true;
        return result;
    }

    // reach[b]: seq[0..b] can be walked exactly; how[b] the last step.
    const std::size_t k = seq.size() - 1;
    std::vector<bool> reach(k + 1, false);
    std::vector<std::size_t> prev(k + 1, 0);
    std::vector<PathStep> how(k + 1);
    reach[0] = true;
    // Every step leads to a higher index, so reach[a] is final when the loop gets to a. The first
    // step found to an index is kept.
    for (std::size_t a = 0; a < k; ++a) {
        if (!reach[a]) continue;
        const std::optional<zok::TapState> at = player_state(seq[a]);
        if (!at) continue;
        // Takes the whole run as one step: from IDLE, the path IDLE IDLE IDLE gives a single
        // clocks step of 3.
        if (held_by_tms_low(seq[a]) && seq[a + 1] == seq[a]) {
            std::size_t b = a + 1;
            while (b < k && seq[b + 1] == seq[a])
                ++b;
            if (!reach[b]) {
                reach[b] = true;
                prev[b] = a;
                how[b] = {PathStep::Kind::clocks, *at, static_cast<std::uint32_t>(b - a)};
            }
        }
        // No walk of the player is longer than 7 TCKs: look no further, so a
        // path of any length costs time in proportion to it.
        for (std::size_t b = a + 1; b <= k && b <= a + 8; ++b) {
            const std::optional<zok::TapState> to = player_state(seq[b]);
            if (!to || reach[b]) continue;
            const std::vector<Ieee> walk = walk_states(*at, *to);
            // The walk must use exactly the clocks between a and b; equal length also keeps the
            // comparison below inside seq.
            if (walk.size() != b - a) continue;
            bool same = true;
            for (std::size_t j = 0; j < walk.size() && same; ++j)
                same = walk[j] == seq[a + 1 + j];
            if (!same) continue;
            reach[b] = true;
            prev[b] = a;
            how[b] = {PathStep::Kind::state, *to, 0};
        }
    }
    if (!reach[k]) {
        std::size_t last = 0;
        for (std::size_t b = 0; b <= k; ++b) {
            if (reach[b]) last = b;
        }
        // Blames the entry after the furthest one reached; origin counts from 1, so 1 is taken off
        // to index path.
        result.bad_index = origin[last + 1 <= k ? last + 1 : k] - 1;
        result.reason = "no walk of the player from " + std::string(svf_state_name(seq[last])) +
                        " passes exactly through the states that follow";
        return result;
    }
    std::vector<PathStep> reversed;
    // prev[b] is always below b, so following it from the end stops at 0 and yields the steps last
    // to first.
    for (std::size_t b = k; b != 0; b = prev[b])
        reversed.push_back(how[b]);
    result.steps.assign(reversed.rbegin(), reversed.rend());
    result.ok = true;
    return result;
}

}  // namespace svf2zok

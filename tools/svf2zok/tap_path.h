// SPDX-License-Identifier: Apache-2.0
// SVF TAP states and the player's walks: which of the sixteen IEEE 1149.1
// states the player can name, the states each of its walks passes, and the
// STATE walks and clock runs that reproduce an explicit SVF state path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jtag/tap_walks.h"

namespace svf2zok {

using Ieee = zok::tap_graph::Ieee;

// The SVF name of a state: RESET IDLE DRSELECT DRCAPTURE ... IRUPDATE.
std::string_view svf_state_name(Ieee state);
// Upper-case SVF name to state.
std::optional<Ieee> svf_state(std::string_view name);

// The player's code for a state, if it has one.
std::optional<zok::TapState> player_state(Ieee state);
Ieee ieee_state(zok::TapState state);
// RESET IDLE DRPAUSE IRPAUSE: where SVF lets the TAP rest.
bool is_stable(Ieee state);

// SVF's default path from a stable state to itself, one state per TCK:
// IDLE stays for one clock, the pauses go round through Update and Capture.
std::vector<Ieee> same_state_path(Ieee stable);

// The states the player's walk from one named state to another passes, one
// per TCK, in order; empty when tap_goto does nothing.
std::vector<Ieee> walk_states(zok::TapState from, zok::TapState to);

// One step of a compiled path: a STATE walk, or TCK cycles with TMS low in
// the state the TAP is in.
struct PathStep {
    enum class Kind : std::uint8_t { state, clocks };
    Kind kind = Kind::state;
    zok::TapState state = zok::RESET;  // state: the target
    std::uint32_t clocks = 0;          // clocks: how many
    bool operator==(const PathStep&) const = default;
};

struct PathResult {
    std::vector<PathStep> steps;  // when ok
    bool ok = false;
    std::size_t bad_index = 0;  // else: the first path state that cannot be reproduced
    std::string reason;
};

// The steps that take the TAP from `from` through exactly `path` (one state
// per TCK, the last one where it stays). Runs of Test-Logic-Reset count as
// one: more TMS-high clocks there change nothing.
PathResult compile_path(zok::TapState from, const std::vector<Ieee>& path);

}  // namespace svf2zok

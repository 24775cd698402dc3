// SPDX-License-Identifier: Apache-2.0
// The benchmark platform: the four primitives add what they are given into
// a sink and touch nothing else, so a benchmark times the player and the
// calls it makes rather than a board.
#pragma once

#include <cstdint>

namespace zok::bench {

// Every port, register and value the primitives were given, summed. One
// word only: a second counter per call would double the sink's cost and
// hide the player's behind it.
extern std::uint64_t sink;

}  // namespace zok::bench

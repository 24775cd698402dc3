// TAP walks between the seven states the engine names, replayed from fixed
// TMS sequences.
#pragma once

#include <array>
#include <cstdint>

#include "interp/engine_state.h"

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

// The walk tap_goto takes for a pair: the table's entry where it holds the
// pair, else the shortest TMS sequence on the IEEE 1149.1 state graph (the
// smallest as a binary number, first level most significant, among equals).
Walk walk_for(TapState from, TapState to);

void tap_goto(TapState target);
void tap_reset();
void tap_reset_and_wait();

}  // namespace zok

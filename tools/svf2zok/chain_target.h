// SPDX-License-Identifier: Apache-2.0
// One device of a chain as the target of an SVF file written for that
// device alone: the other devices are held in BYPASS by header and trailer
// bits around every scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zok::sim {
struct ChainConfig;
}

namespace svf2zok {

struct ChainTarget {
    std::string name;
    std::size_t position = 0;  // in the chain, 0 nearest the board's TDI
    unsigned ir_length = 0;
    // Bits shifted first travel farthest, so the header pads the devices
    // nearer TDO and the trailer those nearer TDI: for an SIR all ones (the
    // BYPASS instruction of each), for an SDR one BYPASS bit per device.
    std::uint32_t ir_head_bits = 0;
    std::uint32_t ir_tail_bits = 0;
    std::uint32_t dr_head_bits = 0;
    std::uint32_t dr_tail_bits = 0;
};

// The device `device` names: a device name, or else its position (0 for the
// device nearest TDI). nullopt with `error` set when there is no such
// device, the name is given to several, or the padding would not fit the
// player's 16-bit header and trailer lengths.
std::optional<ChainTarget> find_target(const zok::sim::ChainConfig& chain, std::string_view device,
                                       std::string& error);

}  // namespace svf2zok

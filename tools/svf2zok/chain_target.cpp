// SPDX-License-Identifier: Apache-2.0
#include "chain_target.h"

#include <charconv>
#include <vector>

#include "sim/chain/chain.h"
#include "source.h"

namespace svf2zok {

namespace {

constexpr std::uint64_t max_pattern_bits = 65535;

std::string device_list(const zok::sim::ChainConfig& chain) {
    std::string names;
    for (std::size_t i = 0; i < chain.devices.size(); ++i) {
        if (i != 0) names.append(", ");
        names.append(std::to_string(i)).append(" ").append(chain.devices[i].name);
    }
    return names;
}

}  // namespace

std::optional<ChainTarget> find_target(const zok::sim::ChainConfig& chain, std::string_view device,
                                       std::string& error) {
    const auto& devices = chain.devices;
    if (devices.empty()) {
        error = "the chain has no devices";
        return std::nullopt;
    }
    std::vector<std::size_t> named;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].name == device) named.push_back(i);
    }
    std::size_t position = 0;
    if (named.size() == 1) {
        position = named[0];
    } else if (named.size() > 1) {
        error = quoted(device) + " names " + std::to_string(named.size()) +
                " devices of the chain; give the position instead (" + device_list(chain) + ")";
        return std::nullopt;
    } else {
        const char* end = device.data() + device.size();
        const auto [at, ec] = std::from_chars(device.data(), end, position);
        if (device.empty() || ec != std::errc() || at != end) {
            error = "no device " + quoted(device) + " in the chain (" + device_list(chain) + ")";
            return std::nullopt;
        }
        if (position >= devices.size()) {
            error = "position " + std::string(device) + " is beyond the chain of " +
                    std::to_string(devices.size()) + " devices (" + device_list(chain) + ")";
            return std::nullopt;
        }
    }
    ChainTarget target;
    target.name = devices[position].name;
    target.position = position;
    target.ir_length = devices[position].ir_length;
    std::uint64_t ir_head = 0, ir_tail = 0;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (i < position) ir_tail += devices[i].ir_length;
        if (i > position) ir_head += devices[i].ir_length;
    }
    const std::uint64_t dr_head = devices.size() - 1 - position;
    const std::uint64_t dr_tail = position;
    if (ir_head > max_pattern_bits || ir_tail > max_pattern_bits) {
        error = "the instruction registers on one side of '" + target.name + "' hold " +
                std::to_string(std::max(ir_head, ir_tail)) +
                " bits, more than the player's headers and trailers can shift (65535)";
        return std::nullopt;
    }
    target.ir_head_bits = static_cast<std::uint32_t>(ir_head);
    target.ir_tail_bits = static_cast<std::uint32_t>(ir_tail);
    target.dr_head_bits = static_cast<std::uint32_t>(dr_head);
    target.dr_tail_bits = static_cast<std::uint32_t>(dr_tail);
    return target;
}

}  // namespace svf2zok

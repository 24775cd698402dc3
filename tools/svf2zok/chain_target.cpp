// SPDX-License-Identifier: Apache-2.0
#include "chain_target.h"

#include <toml++/toml.h>

#include <charconv>
#include <vector>

#include "sim/chain/bsdl.h"
#include "sim/chain/chain.h"
#include "sim/chain/text_file.h"
#include "source.h"

namespace svf2zok {

namespace {

// The largest count a 16-bit length can hold. find_target checks both instruction register sums
// against it before narrowing them.
constexpr std::uint64_t max_pattern_bits = 65535;

// Builds the hint that ends the error messages, such as "0 cpu, 1 flash". The numbers are the
// positions find_target accepts in place of a name.
std::string device_list(const zok::sim::ChainConfig& chain) {
    std::string names;
    for (std::size_t i = 0; i < chain.devices.size(); ++i) {
        if (i != 0) names.append(", ");
        names.append(std::to_string(i)).append(" ").append(escaped(chain.devices[i].name));
    }
    return names;
}

}  // namespace

// Names are tried before positions, so in a chain with a device named "1" the text "1" selects
// that device, wherever it sits.
std::optional<ChainTarget> find_target(const zok::sim::ChainConfig& chain, std::string_view device,
                                       std::string& error) {
    const auto& devices = chain.devices;
    if (devices.empty()) {
        error = "the chain has no devices";
        return std::nullopt;
    }
    // Every match is collected instead of stopping at the first, so that a duplicate name is
    // refused with its count and not silently resolved.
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
        // The whole text must be a number: "2x" stops before the end, and "-1" fails because an
        // unsigned parse takes no sign. One too large for size_t sets ec and is also reported as
        // an unknown device.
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
    // Summed in 64 bits so that the limit is checked on the full total. With instruction registers
    // of 4, 5 and 8 bits and position 1, the tail is 4 bits and the head 8, and both DR counts are
    // 1.
    std::uint64_t ir_head = 0, ir_tail = 0;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (i < position) ir_tail += devices[i].ir_length;
        if (i > position) ir_head += devices[i].ir_length;
    }
    const std::uint64_t dr_head = devices.size() - 1 - position;
    const std::uint64_t dr_tail = position;
    if (ir_head > max_pattern_bits || ir_tail > max_pattern_bits) {
        error = "the instruction registers on one side of " + quoted(target.name) + " hold " +
                std::to_string(std::max(ir_head, ir_tail)) +
                " bits, more than the player's headers and trailers can shift (65535)";
        return std::nullopt;
    }
    target.ir_head_bits = static_cast<std::uint32_t>(ir_head);
    target.ir_tail_bits = static_cast<std::uint32_t>(ir_tail);
    target.dr_head_bits = static_cast<std::uint32_t>(dr_head);
    target.dr_tail_bits = static_cast<std::uint32_t>(dr_tail);
    const zok::sim::DeviceConfig& config = devices[position];
    // Without an idcode both lists stay empty, which keeps the compiler's IDCODE check off. With
    // one, the full mask makes all 32 bits count.
    if (config.idcode) {
        target.idcodes.push_back({*config.idcode, 0xFFFFFFFF, "the chain file's idcode"});
        // Several instructions, each with several opcodes, may select IDCODE. All are gathered,
        // since the compiler looks up the opcode of each full-length SIR in this list.
        for (const auto& [instruction, opcodes] : config.instructions) {
            if (config.selected_register(instruction) != "IDCODE") continue;
            target.idcode_opcodes.insert(target.idcode_opcodes.end(), opcodes.begin(),
                                         opcodes.end());
        }
    }
    return target;
}

std::optional<ChainFile> read_chain_file(const std::string& path, std::string& error,
                                         std::vector<std::string>* warnings) {
    ChainFile chain;
    if (!zok::sim::detail::read_text_file(path, zok::sim::kMaxChainFileBytes, "chain file",
                                          chain.text, error)) {
        return std::nullopt;
    }
    // The reader asks for each BSDL file in the order of the devices.
    const zok::sim::BsdlFileReader keep = [&chain](const std::string& bsdl, std::string& text,
                                                   std::string& problem) {
        if (!zok::sim::detail::read_text_file(bsdl, zok::sim::kMaxBsdlFileBytes, "BSDL file", text,
                                              problem)) {
            return false;
        }
        // A copy, because the caller still needs the text it asked for. Texts are added only after
        // a successful read, so an index counts devices with a BSDL file, not chain positions.
        chain.bsdl_texts.push_back(text);
        return true;
    };
    auto config = zok::sim::parse_chain_text(chain.text, path, error, warnings, keep);
    if (!config) return std::nullopt;
    chain.config = std::move(*config);
    return chain;
}

// Starts from the result of the other overload and only ever replaces its idcodes. Every early
// return after that leaves the single idcode from the configuration in force.
std::optional<ChainTarget> find_target(const ChainFile& chain, std::string_view device,
                                       std::string& error) {
    std::optional<ChainTarget> target = find_target(chain.config, device, error);
    if (!target || target->idcodes.empty()) return target;
    // The chain file was read once already: it parses.
    toml::table root;
    try {
        root = toml::parse(chain.text);
    } catch (const toml::parse_error&) {
        return target;
    }
    const toml::array* devices = root["device"].as_array();
    if (devices == nullptr || devices->size() <= target->position) return target;
    // Turns the chain position into an index of bsdl_texts. If devices 0 and 2 name BSDL files and
    // device 1 does not, the target at position 2 has index 1.
    std::size_t bsdl_index = 0;
    for (std::size_t i = 0; i < target->position; ++i) {
        const toml::table* before = (*devices)[i].as_table();
        if (before != nullptr && before->contains("bsdl")) ++bsdl_index;
    }
    const toml::table* own = (*devices)[target->position].as_table();
    // An idcode written in the chain file wins over the BSDL patterns, so the check stays as
    // narrow as the user made it.
    if (own == nullptr || !own->contains("bsdl") || own->contains("idcode") ||
        bsdl_index >= chain.bsdl_texts.size()) {
        return target;
    }
    const std::string file_name = own->get("bsdl")->value_or(std::string());
    std::string problem;
    const auto bsdl = zok::sim::parse_bsdl_text(chain.bsdl_texts[bsdl_index], "", problem);
    if (!bsdl || bsdl->idcodes.empty()) return target;
    std::vector<IdcodePattern> patterns;
    for (const zok::sim::BitPattern& pattern : bsdl->idcodes) {
        // One pattern of another length discards them all. The new list is built apart from the
        // target, so it is never left half replaced.
        if (pattern.bits.size() != 32) return target;
        IdcodePattern p{
            0, 0,
            "IDCODE_REGISTER of " + escaped(file_name) + ", line " + std::to_string(pattern.line)};
        // The leftmost character ends up as the highest bit. An X clears both its value and its
        // mask bit: "1X0" gives value 4 (100) and mask 5 (101). After 32 steps nothing of the
        // starting zeros remains.
        for (const char bit : pattern.bits) {
            p.value = p.value << 1 | (bit == '1' ? 1u : 0u);
            p.mask = p.mask << 1 | (bit == 'X' ? 0u : 1u);
        }
        patterns.push_back(std::move(p));
    }
    // Only the patterns change. The opcodes that select the register still come from the parsed
    // configuration.
    target->idcodes = std::move(patterns);
    return target;
}

}  // namespace svf2zok

// SPDX-License-Identifier: Apache-2.0
#include "sim/chain/config_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>

namespace zok::sim::detail {

// The comparison is exact and case-sensitive. check_device refuses a registers entry under these
// three names, and ChainTotals::add counts their bits itself.
bool is_builtin_register(std::string_view name) {
    return name == "BYPASS" || name == "IDCODE" || name == "USERCODE";
}

// `digits` is a minimum width, filled with zeros: hex(0x1F, 4) gives "0x001F", while a longer
// value is written in full.
std::string hex(std::uint64_t value, int digits) {
    // A 64-bit value needs at most "0x", 16 digits and the terminating zero; a width above 21
    // would be cut off.
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Both limits are inclusive: kMinIrLength and kMaxIrLength themselves pass.
std::optional<std::string> ir_length_problem(std::uint64_t ir_length) {
    if (ir_length < kMinIrLength) {
        return std::to_string(ir_length) + " is too short: an instruction register has at least " +
               std::to_string(kMinIrLength) + " bits";
    }
    if (ir_length > kMaxIrLength) {
        return std::to_string(ir_length) + " is too long: instruction registers of more than " +
               std::to_string(kMaxIrLength) + " bits are not supported";
    }
    return std::nullopt;
}

// Stops at the first problem, and the order matters: the mask needs a checked length, and the
// instruction loop relies on the selects entries having been checked before it.
std::optional<ConfigProblem> check_device(const DeviceConfig& device) {
    if (device.name.empty()) return ConfigProblem{"name", "must not be empty"};
    if (auto problem = ir_length_problem(device.ir_length))
        return ConfigProblem{"ir_length", *problem};
    // The largest value the instruction register holds, which is also the all-ones BYPASS opcode:
    // 0xF for ir_length 4.
    const std::uint64_t mask = ir_mask(device.ir_length);
    const std::string fit = " does not fit ir_length " + std::to_string(device.ir_length);
    if (device.ir_capture > mask) return ConfigProblem{"ir_capture", hex(device.ir_capture) + fit};
    // After reset a data scan tells the two cases apart by the first bit of a device: an IDCODE
    // shifts out a 1 first, BYPASS a 0.
    if (device.idcode && (*device.idcode & 1) == 0) {
        return ConfigProblem{"idcode", hex(*device.idcode) + ": bit 0 of an IDCODE must be 1"};
    }
    for (const auto& [name, length] : device.registers) {
        const std::string key = "registers." + name;
        if (is_builtin_register(name)) {
            return ConfigProblem{key, name + " is a built-in register and has a fixed length"};
        }
        if (length < 1 || length > kMaxRegisterLength) {
            return ConfigProblem{key, "length " + std::to_string(length) + " is outside 1 to " +
                                          std::to_string(kMaxRegisterLength) + " bits"};
        }
    }
    for (const auto& [name, reg] : device.selects) {
        if (device.instructions.count(name) == 0) {
            return ConfigProblem{"selects." + name, "there is no instruction " + name};
        }
        // An entry for a built-in name may only repeat that name, so BYPASS, IDCODE and USERCODE
        // cannot be redirected to another register.
        if (is_builtin_register(name) && reg != name) {
            return ConfigProblem{"selects." + name,
                                 "the " + name + " instruction selects the " + name + " register"};
        }
    }
    // Instructions may share an opcode only when they select the same
    // register: the latch would not know which register to put between TDI
    // and TDO otherwise.
    std::map<std::uint64_t, std::string> by_opcode;
    for (const auto& [name, opcodes] : device.instructions) {
        const std::string key = "instructions." + name;
        const std::string& reg = device.selected_register(name);
        // Without a selects entry the register follows from the instruction's own name, so a
        // problem with it is reported at the instruction; otherwise at the entry that chose the
        // register.
        const std::string reg_key = device.selects.count(name) != 0 ? "selects." + name : key;
        if (opcodes.empty()) return ConfigProblem{key, "lists no opcode"};
        // The map finds an opcode listed twice too: a long list costs no
        // more than its length times a lookup.
        for (const std::uint64_t opcode : opcodes) {
            if (opcode > mask) return ConfigProblem{key, "opcode " + hex(opcode) + fit};
            // emplace leaves an existing entry alone, so `it->second` stays the first instruction
            // seen with this opcode. Comparing with that one is enough, since every later sharer
            // had to select the same register: if A and B share 0x2, C is compared with A only.
            const auto [it, fresh] = by_opcode.emplace(opcode, name);
            if (!fresh && it->second == name) {
                return ConfigProblem{key, "opcode " + hex(opcode) + " is listed twice"};
            }
            // The instruction's name does not matter here, only its register: with ir_length 4,
            // 0xF passes for any instruction that selects BYPASS.
            if (opcode == mask && reg != "BYPASS") {
                return ConfigProblem{key,
                                     "opcode " + hex(opcode) + " is all ones, which is BYPASS"};
            }
            if (!fresh && device.selected_register(it->second) != reg) {
                return ConfigProblem{key, "opcode " + hex(opcode) + " is already " + it->second +
                                              "'s, which selects " +
                                              device.selected_register(it->second) + ", not " +
                                              reg};
            }
        }
        if (reg == "IDCODE" && !device.idcode) {
            return ConfigProblem{reg_key, "the IDCODE register needs the device's idcode"};
        }
        // Built-in registers have fixed lengths; any other register needs an entry in `registers`,
        // or there would be no length to shift through.
        if (!is_builtin_register(reg) && device.registers.count(reg) == 0) {
            return ConfigProblem{reg_key,
                                 "names a register without a length (no registers." + reg + ")"};
        }
    }
    return std::nullopt;
}

// Call it once for each device on the same object, as the counters run on over the chain. They are
// raised before each test and not taken back, so after a problem the totals include part of the
// refused device.
std::optional<ConfigProblem> ChainTotals::add(const DeviceConfig& device) {
    // Exactly kMaxDevices devices pass. The key is empty because the problem belongs to no single
    // setting of the device.
    if (++devices_ > kMaxDevices) {
        return ConfigProblem{"", std::string("more than ")
                                     .append(std::to_string(kMaxDevices))
                                     .append(" devices: no real chain holds that many")};
    }
    // A device with an idcode starts at 65 bits, one without at 33; a further register of 100 bits
    // brings them to 165 and 133.
    bits_ += 1u + 32u + (device.idcode ? 32u : 0u);  // BYPASS, USERCODE, IDCODE
    for (const auto& [name, length] : device.registers) {
        bits_ += length;
        if (++registers_ > kMaxChainRegisters) {
            return ConfigProblem{"registers." + name,
                                 std::string("the chain's devices have more than ")
                                     .append(std::to_string(kMaxChainRegisters))
                                     .append(" registers in all")};
        }
        // Testing after each register lets the problem name the one that crossed the limit.
        if (bits_ > kMaxChainRegisterBits) {
            return ConfigProblem{"registers." + name,
                                 std::string("the chain's registers hold more than ")
                                     .append(std::to_string(kMaxChainRegisterBits))
                                     .append(" bits in all")};
        }
    }
    for (const auto& [name, opcodes] : device.instructions) {
        // Opcodes are counted for each instruction that lists them, so one shared by two
        // instructions counts twice.
        opcodes_ += opcodes.size();
        if (opcodes_ > kMaxChainOpcodes) {
            return ConfigProblem{"instructions." + name,
                                 std::string("the chain's instructions have more than ")
                                     .append(std::to_string(kMaxChainOpcodes))
                                     .append(" opcodes in all")};
        }
    }
    return std::nullopt;
}

}  // namespace zok::sim::detail

#include "sim/chain/config_check.h"

#include <cstdio>
#include <map>

namespace zok::sim::detail {

bool is_builtin_register(std::string_view name) {
    return name == "BYPASS" || name == "IDCODE" || name == "USERCODE";
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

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

std::optional<ConfigProblem> check_device(const DeviceConfig& device) {
    if (device.name.empty()) return ConfigProblem{"name", "must not be empty"};
    if (auto problem = ir_length_problem(device.ir_length))
        return ConfigProblem{"ir_length", *problem};
    const std::uint64_t mask = ir_mask(device.ir_length);
    const std::string fit = " does not fit ir_length " + std::to_string(device.ir_length);
    if (device.ir_capture > mask) return ConfigProblem{"ir_capture", hex(device.ir_capture) + fit};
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
    std::map<std::uint64_t, std::string> by_opcode;
    for (const auto& [name, opcode] : device.instructions) {
        const std::string key = "instructions." + name;
        if (opcode > mask) return ConfigProblem{key, "opcode " + hex(opcode) + fit};
        if (opcode == mask && name != "BYPASS") {
            return ConfigProblem{key, "opcode " + hex(opcode) + " is all ones, which is BYPASS"};
        }
        if (auto [it, fresh] = by_opcode.emplace(opcode, name); !fresh) {
            return ConfigProblem{key, "opcode " + hex(opcode) + " is already " + it->second + "'s"};
        }
        if (name == "IDCODE" && !device.idcode) {
            return ConfigProblem{key, "an IDCODE instruction needs the device's idcode"};
        }
        if (!is_builtin_register(name) && device.registers.count(name) == 0) {
            return ConfigProblem{key,
                                 "names a register without a length (no registers." + name + ")"};
        }
    }
    return std::nullopt;
}

}  // namespace zok::sim::detail

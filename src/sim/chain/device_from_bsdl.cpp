// SPDX-License-Identifier: Apache-2.0
#include "sim/chain/device_from_bsdl.h"

#include <string_view>

namespace zok::sim::detail {

namespace {

// The entries of `keys` under "TABLE." (instructions, selects, registers).
std::vector<std::string> entries_of(const std::map<std::string, unsigned>& keys,
                                    std::string_view table) {
    std::vector<std::string> names;
    const std::string prefix = std::string(table) + ".";
    // The map is sorted, so the keys with this prefix lie side by side and the loop can stop at
    // the first one without it. The dot in the prefix keeps out longer table names. With
    // "instructions.A", "instructions.B" and "selects.A", the table "instructions" gives A and B.
    for (auto it = keys.lower_bound(prefix); it != keys.end() && it->first.starts_with(prefix);
         ++it) {
        names.push_back(it->first.substr(prefix.size()));
    }
    return names;
}

}  // namespace

// Merges two descriptions: `keys` tells which settings the chain file gave, `given` holds their
// values, and `bsdl` fills in the rest. `keys` and `given` must agree, since a key listed here is
// read from `given` without a further test. On a problem `out.device` is left partly filled.
std::optional<ConfigProblem> device_from_bsdl(const BsdlDevice& bsdl, const std::string& bsdl_path,
                                              const DeviceConfig& given,
                                              const std::map<std::string, unsigned>& keys,
                                              BsdlResolution& out) {
    const auto place = [&bsdl_path](unsigned line) {
        return bsdl_path + ":" + std::to_string(line);
    };
    const auto at = [&place](unsigned line) { return place(line) + ": "; };
    const auto has = [&keys](const std::string& key) { return keys.count(key) != 0; };
    DeviceConfig& d = out.device;
    // Clears what an earlier call left in the device; origins and warnings are only added to, so
    // the caller passes a fresh `out` for each device.
    d = DeviceConfig{};

    d.name = has("name") ? given.name : bsdl.entity;
    // Every opcode of the file is as long as its instruction register.
    if (has("ir_length") && given.ir_length != bsdl.ir_length) {
        return ConfigProblem{"ir_length", std::to_string(given.ir_length) +
                                              " is not the file's INSTRUCTION_LENGTH " +
                                              std::to_string(bsdl.ir_length) + " (" +
                                              place(bsdl.ir_length_line) +
                                              "): every opcode of the file is that long"};
    }
    d.ir_length = bsdl.ir_length;
    out.origins["ir_length"] = {bsdl.ir_length_line, "INSTRUCTION_LENGTH"};

    // Don't-care bits of the file's codes read as 0 unless the chain file
    // gives the value.
    if (has("ir_capture")) {
        // No origin is recorded for a value the chain file gives, as it has no line in the BSDL
        // file.
        d.ir_capture = given.ir_capture;
    } else if (bsdl.ir_capture) {
        d.ir_capture = bsdl.ir_capture->value();
        out.origins["ir_capture"] = {bsdl.ir_capture->line, "INSTRUCTION_CAPTURE"};
    }
    if (has("idcode")) {
        // With no IDCODE pattern in the file any given idcode is accepted; otherwise one matching
        // pattern is enough.
        bool matches = bsdl.idcodes.empty();
        for (const BitPattern& pattern : bsdl.idcodes)
            matches = matches || pattern.matches(*given.idcode);
        if (!matches) {
            const BitPattern& first = bsdl.idcodes.front();
            return ConfigProblem{"idcode", hex(*given.idcode, 8) +
                                               " does not match the file's IDCODE_REGISTER \"" +
                                               first.bits + "\" (" + place(first.line) + ")"};
        }
        d.idcode = given.idcode;
    } else if (!bsdl.idcodes.empty()) {
        // Of several patterns the first one counts, with its don't-care bits as 0: a pattern
        // ending in X1 gives a value ending in 01.
        d.idcode = static_cast<std::uint32_t>(bsdl.idcodes.front().value());
        out.origins["idcode"] = {bsdl.idcodes.front().line, "IDCODE_REGISTER"};
    }
    if (has("usercode")) {
        d.usercode = given.usercode;
    } else if (bsdl.usercode) {
        d.usercode = static_cast<std::uint32_t>(bsdl.usercode->value());
        out.origins["usercode"] = {bsdl.usercode->line, "USERCODE_REGISTER"};
    }

    // The file's entries go in first so that the chain file's can then replace them one name at a
    // time.
    for (const auto& [name, instruction] : bsdl.instructions) {
        d.instructions[name] = instruction.opcodes;
        // An instruction without a selects entry selects the register of its own name, so only a
        // different register is stored.
        if (instruction.reg != name) d.selects[name] = instruction.reg;
        const BsdlOrigin origin{instruction.line, "INSTRUCTION_OPCODE " + name};
        out.origins["instructions." + name] = origin;
        // check_device may report an instruction's problem under either key, so both lead to the
        // same line.
        out.origins["selects." + name] = origin;
    }
    // A given instruction replaces the file's whole opcode list: 0x2 and 0x3 in the file with 0x5
    // given leaves just 0x5. A name the file lacks is added.
    for (const std::string& name : entries_of(keys, "instructions"))
        d.instructions[name] = given.instructions.at(name);
    for (const std::string& name : entries_of(keys, "selects")) {
        // The reader keeps no entry for an instruction that selects its own
        // register, so such an entry takes the file's away.
        const auto it = given.selects.find(name);
        // If the file lets FOO select BOUNDARY and the chain file says FOO selects FOO, erasing
        // the entry brings back FOO's own register.
        if (it == given.selects.end()) {
            d.selects.erase(name);
        } else {
            d.selects[name] = it->second;
        }
    }

    for (const auto& [name, reg] : bsdl.registers) {
        // Registers without a length wait for the last loop, after the chain file has had its
        // chance to give one.
        if (!reg.length) continue;
        d.registers[name] = *reg.length;
        out.origins["registers." + name] = {
            reg.line, name == "BOUNDARY" ? "BOUNDARY_LENGTH" : "register " + name};
    }
    for (const std::string& name : entries_of(keys, "registers"))
        d.registers[name] = given.registers.at(name);

    // Registers the file names without a length, where an instruction
    // selects them: the boundary register's length is the one that a scan
    // through the whole register depends on, so guessing it is refused;
    // another register gets one bit.
    for (const auto& [name, reg] : bsdl.registers) {
        // A length from either source settles the matter.
        if (reg.length || d.registers.count(name) != 0) continue;
        bool selected = false;
        // This looks at the merged instructions and selects, so a chain file entry can bring a
        // register into use or take it out.
        for (const auto& entry : d.instructions)
            selected = selected || d.selected_register(entry.first) == name;
        // A register that no instruction selects is left out of the device without a warning,
        // BOUNDARY included.
        if (!selected) continue;
        if (name == "BOUNDARY") {
            return ConfigProblem{"bsdl",
                                 at(reg.line) +
                                     "the boundary register has no length: the file has no "
                                     "BOUNDARY_LENGTH (give registers.BOUNDARY beside bsdl)"};
        }
        // The length is made up here, so it gets a warning with the register's line instead of an
        // origin.
        d.registers[name] = 1;
        out.warnings.push_back(at(reg.line) + "warning: register " + name +
                               " has no length in the file; it is modelled as 1 bit (give "
                               "registers." +
                               name + " beside bsdl)");
    }
    return std::nullopt;
}

}  // namespace zok::sim::detail

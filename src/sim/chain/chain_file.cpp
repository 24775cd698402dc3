// SPDX-License-Identifier: Apache-2.0
// Reader of the chain file: a TOML description of the board settings and of
// the devices of the chain, nearest TDI first.
//
// Errors name the file, the line and the key as "FILE:LINE: KEY: reason",
// KEY written as a path such as device[1].instructions.SCRATCH. Only the
// first error (in file order within each table) is reported. A missing
// required key is reported at the line of the table that lacks it. Integers
// are TOML's 64-bit signed integers, so no integer can exceed
// 0x7FFFFFFFFFFFFFFF; an opcode or ir_capture of a 64-bit instruction
// register above that is written as a string "0x...".
//
// Besides the plainly invalid, a device description is refused when it
// would make instructions ambiguous or registers ill-defined: an empty
// name, one opcode for instructions that select different registers, an
// all-ones opcode for an instruction that does not select BYPASS (all ones
// always decodes as BYPASS), a built-in instruction (BYPASS, IDCODE,
// USERCODE) selecting another register than its own, or a length given for
// a built-in register. Accepted as they are: two devices with one name
// (identical parts on a chain are common), a register no instruction
// selects, and an idcode with no IDCODE opcode (it is then reachable only
// through reset).
//
// A device with `bsdl = "PATH"` is the device of that BSDL file (PATH
// relative to the chain file's folder); the keys beside `bsdl` replace the
// file's values (see device_from_bsdl.h for which may be given). A fault of
// the BSDL file is reported at the `bsdl` key with the BSDL file's own
// line, and so is a value from the file that the chain model refuses.
//
// An instruction selects the register of its own name unless `selects`
// says otherwise; the reader keeps only the entries that do, so that a
// chain written with every entry and one written with none read the same.
#include <toml++/toml.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>

#include "sim/chain/bsdl.h"
#include "sim/chain/chain.h"
#include "sim/chain/config_check.h"
#include "sim/chain/device_from_bsdl.h"
#include "sim/chain/text_file.h"

namespace zok::sim {

namespace {

using detail::hex;

// The entries of a table in the order they appear in the file.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& t) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (auto&& [key, node] : t)
        entries.emplace_back(&key, &node);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

unsigned line_of(const toml::node& node) {
    return node.source().begin.line;
}

class Reader {
  public:
    Reader(const std::string& source, std::string& error, std::vector<std::string>* warnings,
           const BsdlFileReader& read_bsdl)
        : source_(source), error_(error), warnings_(warnings), read_bsdl_(read_bsdl) {}

    bool fail(unsigned line, const std::string& key, const std::string& reason) {
        error_ = source_ + ":" + std::to_string(line) + ": " + key + ": " + reason;
        return false;
    }

    // An integer from `min` to `max`; `as_hex` chooses how it is shown in errors.
    bool read_uint(const toml::node& node, const std::string& key, std::uint64_t min,
                   std::uint64_t max, bool as_hex, std::uint64_t& out) {
        const auto* integer = node.as_integer();
        if (integer == nullptr) return fail(line_of(node), key, "must be an integer");
        const std::int64_t v = integer->get();
        if (v < 0) return fail(line_of(node), key, std::to_string(v) + " must not be negative");
        const auto value = static_cast<std::uint64_t>(v);
        auto show = [as_hex](std::uint64_t x) { return as_hex ? hex(x) : std::to_string(x); };
        if (value < min || value > max) {
            return fail(line_of(node), key,
                        show(value) + " is outside " + show(min) + " to " + show(max));
        }
        out = value;
        return true;
    }

    // An instruction register value (opcode, ir_capture): an integer, or a
    // string "0x..." for the values of a 64-bit register above TOML's
    // largest integer.
    bool read_ir_value(const toml::node& node, const std::string& key, std::uint64_t& out) {
        const auto* text = node.as_string();
        if (text == nullptr) {
            return read_uint(node, key, 0, std::numeric_limits<std::int64_t>::max(), true, out);
        }
        const std::string& s = text->get();
        const bool prefixed = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const std::size_t digits = prefixed ? s.find_first_not_of("0", 2) : 0;
        if (!prefixed || s.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos ||
            (digits != std::string::npos && s.size() - digits > 16)) {
            return fail(line_of(node), key,
                        std::string(1, '"').append(s).append(
                            "\" must be a hexadecimal \"0x...\" of at most 64 bits"));
        }
        out = std::stoull(s.substr(2), nullptr, 16);
        return true;
    }

    // One opcode, or an array of the opcodes that decode to one instruction.
    bool read_opcodes(const toml::node& node, const std::string& key,
                      std::vector<std::uint64_t>& opcodes) {
        opcodes.clear();
        std::uint64_t v = 0;
        const auto* list = node.as_array();
        if (list == nullptr) {
            if (!read_ir_value(node, key, v)) return false;
            opcodes.push_back(v);
            return true;
        }
        if (list->empty()) return fail(line_of(node), key, "lists no opcode");
        for (const toml::node& element : *list) {
            if (!read_ir_value(element, key, v)) return false;
            opcodes.push_back(v);
        }
        return true;
    }

    bool read_board(const toml::node& node, BoardConfig& board) {
        const auto* table = node.as_table();
        if (table == nullptr) return fail(line_of(node), "board", "must be a table ([board])");
        for (const auto& [key, value] : in_file_order(*table)) {
            const std::string path = "board." + std::string(key->str());
            std::uint64_t v = 0;
            if (key->str() == "pll_field") {
                if (!read_uint(*value, path, 0, 31, false, v)) return false;
                board.pll_field = static_cast<std::uint32_t>(v);
            } else if (key->str() == "gpio_base") {
                if (!read_uint(*value, path, 0, 0xFFFF, true, v)) return false;
                board.gpio_base = static_cast<std::uint16_t>(v);
            } else if (key->str() == "port_cycles" || key->str() == "msr_cycles") {
                if (!read_uint(*value, path, 1, kMaxAccessCycles, false, v)) return false;
                (key->str() == "port_cycles" ? board.port_cycles : board.msr_cycles) = v;
            } else {
                return fail(key->source().begin.line, path, "unknown key");
            }
        }
        return true;
    }

    bool read_device(const toml::node& node, std::size_t index, DeviceConfig& device) {
        const std::string prefix = "device[" + std::to_string(index) + "]";
        const auto* table = node.as_table();
        if (table == nullptr) return fail(line_of(node), prefix, "must be a table");

        // Line of every key given, for errors found once the whole device is known.
        std::map<std::string, unsigned> lines;
        bool have_ir_length = false;
        std::string bsdl;
        for (const auto& [key, value] : in_file_order(*table)) {
            const std::string name(key->str());
            const std::string path = prefix + "." + name;
            lines[name] = key->source().begin.line;
            std::uint64_t v = 0;
            if (name == "name" || name == "bsdl") {
                const auto* text = value->as_string();
                if (text == nullptr) return fail(line_of(*value), path, "must be a string");
                if (name == "bsdl" && text->get().empty()) {
                    return fail(line_of(*value), path, "must name a BSDL file");
                }
                (name == "name" ? device.name : bsdl) = text->get();
            } else if (name == "ir_length") {
                if (!read_uint(*value, path, 0, std::numeric_limits<std::int64_t>::max(), false,
                               v)) {
                    return false;
                }
                if (auto problem = detail::ir_length_problem(v)) {
                    return fail(line_of(*value), path, *problem);
                }
                device.ir_length = static_cast<unsigned>(v);
                have_ir_length = true;
            } else if (name == "ir_capture") {
                if (!read_ir_value(*value, path, device.ir_capture)) return false;
            } else if (name == "idcode" || name == "usercode") {
                if (!read_uint(*value, path, 0, 0xFFFFFFFF, true, v)) return false;
                if (name == "idcode") {
                    device.idcode = static_cast<std::uint32_t>(v);
                } else {
                    device.usercode = static_cast<std::uint32_t>(v);
                }
            } else if (name == "instructions" || name == "selects" || name == "registers") {
                const auto* sub = value->as_table();
                if (sub == nullptr) {
                    return fail(line_of(*value), path, "must be a table ([device." + name + "])");
                }
                for (const auto& [sub_key, sub_value] : in_file_order(*sub)) {
                    const std::string item(sub_key->str());
                    const std::string item_path = path + "." + item;
                    lines[name + "." + item] = sub_key->source().begin.line;
                    if (name == "instructions") {
                        if (!read_opcodes(*sub_value, item_path, device.instructions[item])) {
                            return false;
                        }
                    } else if (name == "selects") {
                        const auto* reg = sub_value->as_string();
                        if (reg == nullptr || reg->get().empty()) {
                            return fail(line_of(*sub_value), item_path,
                                        "must be the name of a register");
                        }
                        if (reg->get() != item) device.selects[item] = reg->get();
                    } else {
                        if (!read_uint(*sub_value, item_path, 1, kMaxRegisterLength, false, v)) {
                            return false;
                        }
                        device.registers[item] = static_cast<std::uint32_t>(v);
                    }
                }
            } else {
                return fail(key->source().begin.line, path, "unknown key");
            }
        }
        detail::BsdlResolution resolution;
        if (!bsdl.empty()) {
            if (!from_bsdl(bsdl, prefix, lines, device, resolution)) return false;
        } else {
            if (!have_ir_length) return fail(line_of(node), prefix + ".ir_length", "is required");
            if (lines.count("name") == 0) device.name = "device" + std::to_string(index);
        }

        auto problem = detail::check_device(device);
        if (!problem) problem = totals_.add(device);
        if (problem) {
            // A value the chain file gives is at its line; one from the BSDL
            // file at the line there.
            const auto at = lines.find(problem->key);
            const auto origin = resolution.origins.find(problem->key);
            if (at == lines.end() && origin != resolution.origins.end()) {
                return fail(lines.at("bsdl"), prefix + ".bsdl",
                            resolution_path_ + ":" + std::to_string(origin->second.line) + ": " +
                                origin->second.what + ": " + problem->reason);
            }
            return fail(at == lines.end() ? line_of(node) : at->second,
                        problem->key.empty() ? prefix : prefix + "." + problem->key,
                        problem->reason);
        }
        return true;
    }

    // The device of the BSDL file `bsdl` names, with the values `device`
    // holds for the keys of `lines` in place of the file's.
    bool from_bsdl(const std::string& bsdl, const std::string& prefix,
                   const std::map<std::string, unsigned>& lines, DeviceConfig& device,
                   detail::BsdlResolution& resolution) {
        const std::filesystem::path given(bsdl);
        resolution_path_ = given.is_absolute()
                               ? bsdl
                               : (std::filesystem::path(source_).parent_path() / given).string();
        const unsigned line = lines.at("bsdl");
        const std::string key = prefix + ".bsdl";
        std::string text;
        std::string problem;
        const bool read = read_bsdl_ ? read_bsdl_(resolution_path_, text, problem)
                                     : detail::read_text_file(resolution_path_, kMaxBsdlFileBytes,
                                                              "BSDL file", text, problem);
        if (!read) return fail(line, key, problem);
        const auto file = parse_bsdl_text(text, resolution_path_, problem);
        if (!file) return fail(line, key, problem);
        if (auto bad =
                detail::device_from_bsdl(*file, resolution_path_, device, lines, resolution)) {
            return fail(bad->key == "bsdl" ? line : lines.at(bad->key), prefix + "." + bad->key,
                        bad->reason);
        }
        device = resolution.device;
        if (warnings_ != nullptr) {
            warnings_->insert(warnings_->end(), resolution.warnings.begin(),
                              resolution.warnings.end());
        }
        return true;
    }

    bool read(const toml::table& root, ChainConfig& config) {
        for (const auto& [key, value] : in_file_order(root)) {
            if (key->str() == "board") {
                if (!read_board(*value, config.board)) return false;
            } else if (key->str() == "device") {
                const auto* devices = value->as_array();
                if (devices == nullptr) {
                    return fail(line_of(*value), "device",
                                "must be an array of tables ([[device]])");
                }
                for (const toml::node& device : *devices) {
                    const std::size_t index = config.devices.size();
                    if (!read_device(device, index, config.devices.emplace_back())) return false;
                }
            } else {
                return fail(key->source().begin.line, std::string(key->str()), "unknown key");
            }
        }
        return true;
    }

  private:
    const std::string& source_;
    std::string& error_;
    detail::ChainTotals totals_;
    std::vector<std::string>* warnings_;
    const BsdlFileReader& read_bsdl_;
    std::string resolution_path_;  // the BSDL file of the device being read
};

// The line of the first byte outside ASCII that is not in a comment, or 0.
// The TOML reader reaches an unreachable branch of its whitespace table
// (undefined behaviour) on some such characters where a value may end; a
// chain file's keys, names and numbers are all ASCII, so nothing else
// needs to pass outside comments. Strings are followed only so that a '#'
// within one does not start a comment.
std::size_t line_outside_ascii(std::string_view text) {
    enum class In { code, basic, literal, multi_basic, multi_literal, comment };
    In in = In::code;
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const std::string_view rest = text.substr(i);
        if (c == '\n') {
            ++line;
            if (in != In::multi_basic && in != In::multi_literal) in = In::code;
            continue;
        }
        if (in == In::comment) continue;
        if (static_cast<unsigned char>(c) >= 0x80) return line;
        switch (in) {
            case In::code:
                if (rest.starts_with("\"\"\"") || rest.starts_with("'''")) {
                    in = c == '"' ? In::multi_basic : In::multi_literal;
                    i += 2;
                } else if (c == '"') {
                    in = In::basic;
                } else if (c == '\'') {
                    in = In::literal;
                } else if (c == '#') {
                    in = In::comment;
                }
                break;
            case In::basic:
            case In::multi_basic:
                if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
                    ++i;  // an escaped character, a quote among them
                } else if (in == In::basic ? c == '"' : rest.starts_with("\"\"\"")) {
                    if (in == In::multi_basic) i += 2;
                    in = In::code;
                }
                break;
            case In::literal:
                if (c == '\'') in = In::code;
                break;
            case In::multi_literal:
                if (rest.starts_with("'''")) {
                    i += 2;
                    in = In::code;
                }
                break;
            case In::comment:
                break;
        }
    }
    return 0;
}

}  // namespace

std::optional<ChainConfig> parse_chain_text(std::string_view text, const std::string& source_name,
                                            std::string& error, std::vector<std::string>* warnings,
                                            const BsdlFileReader& read_bsdl) {
    if (text.size() > kMaxChainFileBytes) {
        error = detail::too_large_error(source_name, kMaxChainFileBytes, "chain file");
        return std::nullopt;
    }
    // A byte order mark at the start is no character of the file, as the
    // BSDL reader takes it.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (const std::size_t line = line_outside_ascii(text)) {
        error = source_name + ":" + std::to_string(line) +
                ": a chain file holds only ASCII characters outside its comments";
        return std::nullopt;
    }
    toml::table root;
    try {
        root = toml::parse(text, source_name);
    } catch (const toml::parse_error& e) {
        error = source_name + ":" + std::to_string(e.source().begin.line) + ": " +
                std::string(e.description());
        return std::nullopt;
    }
    ChainConfig config;
    if (!Reader(source_name, error, warnings, read_bsdl).read(root, config)) return std::nullopt;
    return config;
}

std::optional<ChainConfig> parse_chain_file(const std::string& path, std::string& error,
                                            std::vector<std::string>* warnings) {
    std::string text;
    if (!detail::read_text_file(path, kMaxChainFileBytes, "chain file", text, error)) {
        return std::nullopt;
    }
    return parse_chain_text(text, path, error, warnings);
}

}  // namespace zok::sim

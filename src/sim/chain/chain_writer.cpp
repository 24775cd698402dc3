// The chain as a chain file, for `zok-sim --describe`: what a user checks a
// board description with, and a file that reads back to the same chain.
#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/chain/chain.h"
#include "sim/chain/config_check.h"

namespace zok::sim {

namespace {

using detail::hex;

// A TOML basic string: names may hold any character, and the text must read
// back as the same name.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\r':
                out.append("\\r");
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04X", byte);
                    out.append(escape);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

// A TOML key: bare when TOML allows it, else quoted.
std::string key(const std::string& name) {
    bool bare = !name.empty();
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        bare = bare && ok;
    }
    return bare ? name : quoted(name);
}

// An instruction register value with a digit for every four bits of the
// register; above TOML's largest integer as the string form the reader
// takes for it.
std::string ir_value(std::uint64_t value, unsigned ir_length) {
    constexpr auto kLargestInteger = static_cast<std::uint64_t>(INT64_MAX);
    const std::string text = hex(value, static_cast<int>((ir_length + 3) / 4));
    return value > kLargestInteger ? quoted(text) : text;
}

void line(std::string& out, const std::string& k, const std::string& value) {
    out.append(k).append(" = ").append(value).push_back('\n');
}

}  // namespace

std::string format_chain_file(const ChainConfig& config) {
    std::string out;
    const BoardConfig& board = config.board;
    out.append("[board]\n");
    line(out, "pll_field", std::to_string(board.pll_field));
    line(out, "gpio_base", hex(board.gpio_base, 4));
    line(out, "port_cycles", std::to_string(board.port_cycles));
    line(out, "msr_cycles", std::to_string(board.msr_cycles));

    for (const DeviceConfig& device : config.devices) {
        out.append("\n[[device]]\n");
        line(out, "name", quoted(device.name));
        line(out, "ir_length", std::to_string(device.ir_length));
        line(out, "ir_capture", ir_value(device.ir_capture, device.ir_length));
        if (device.idcode) {
            line(out, "idcode", hex(*device.idcode, 8));
        } else {
            out.append("# no idcode: reset selects BYPASS\n");
        }
        line(out, "usercode", hex(device.usercode, 8));
        out.append("[device.instructions]\n");
        for (const auto& [name, opcodes] : device.instructions) {
            // One opcode as a number, several as an array.
            std::string value;
            if (opcodes.size() > 1) value.push_back('[');
            for (std::size_t i = 0; i < opcodes.size(); ++i) {
                if (i > 0) value.append(", ");
                value.append(ir_value(opcodes[i], device.ir_length));
            }
            if (opcodes.size() > 1) value.push_back(']');
            line(out, key(name), value);
        }
        out.append("[device.selects]\n");
        for (const auto& entry : device.instructions) {
            line(out, key(entry.first), quoted(device.selected_register(entry.first)));
        }
        out.append("[device.registers]\n");
        for (const auto& [name, length] : device.registers)
            line(out, key(name), std::to_string(length));
    }
    return out;
}

}  // namespace zok::sim

// SPDX-License-Identifier: Apache-2.0
// The chain as a chain file, for `zok-sim --describe`: what a user checks a
// board description with, and a file that reads back to the same chain.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "sim/chain/chain.h"
#include "sim/chain/config_check.h"

namespace zok::sim {

namespace {

using detail::hex;

// The code point of the UTF-8 sequence at text[i], and its length; length 0
// when the bytes there are no well-formed sequence.
std::pair<std::uint32_t, std::size_t> utf8_at(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = byte(i);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > text.size()) return {0, 0};
    std::uint32_t code = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return {0, 0};
        code = code << 6 | (byte(i + k) & 0x3Fu);
    }
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {0, 0};
    return {code, length};
}

// A TOML basic string: names may hold any character, and the text must read
// back as the same name. Everything outside ASCII is written as an escape,
// since the reader takes only ASCII outside comments.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        char escape[16];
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
                    std::snprintf(escape, sizeof escape, "\\u%04X", byte);
                    out.append(escape);
                } else if (byte < 0x80) {
                    out.push_back(c);
                } else if (const auto [code, length] = utf8_at(text, i); length != 0) {
                    std::snprintf(escape, sizeof escape, code > 0xFFFF ? "\\U%08X" : "\\u%04X",
                                  static_cast<unsigned>(code));
                    out.append(escape);
                    i += length - 1;
                } else {
                    out.push_back(c);  // no character at all: no chain file can hold it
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

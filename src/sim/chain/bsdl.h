// SPDX-License-Identifier: Apache-2.0
// Reader of BSDL files (IEEE 1149.1 Boundary Scan Description Language, a
// subset of VHDL): what a device maker's file says about the device's test
// access port, enough for the chain model to stand in for the device.
//
// The reader takes what real files contain: CRLF or LF line ends, any case,
// `--` comments anywhere outside strings, strings joined with `&`, white
// space inside bit strings, lines that are not VHDL before `entity`, and
// every statement and attribute it does not need (ports, pin maps, use
// clauses, the boundary cells, IEEE 1149.6 attributes and the rest), which
// it skips. Statements end at a `;` outside strings and parentheses.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zok::sim {

// A bit string of the file: '0', '1' or 'X' for each bit, the first
// character the most significant bit (the one nearest TDI), as BSDL writes
// opcodes, captures and identification codes.
struct BitPattern {
    std::string bits;  // white space removed, X upper case
    unsigned line = 0;

    // The value with every X bit read as 0.
    std::uint64_t value() const;
    // Whether `v` has the pattern's 0 and 1 bits.
    bool matches(std::uint64_t v) const;
};

// What a BSDL file says about one device.
struct BsdlDevice {
    std::string entity;  // as written
    unsigned entity_line = 0;
    unsigned ir_length = 0;  // INSTRUCTION_LENGTH
    unsigned ir_length_line = 0;
    std::optional<BitPattern> ir_capture;  // INSTRUCTION_CAPTURE
    std::vector<BitPattern> idcodes;       // IDCODE_REGISTER: one pattern or several
    std::optional<BitPattern> usercode;    // USERCODE_REGISTER

    struct Instruction {
        std::vector<std::uint64_t> opcodes;  // X bits of an opcode expanded
        // The data register selected, by the chain model's names: BYPASS,
        // IDCODE and USERCODE (the file's DEVICE_ID), BOUNDARY or a register
        // of REGISTER_ACCESS.
        std::string reg;
        unsigned line = 0;  // of the instruction in INSTRUCTION_OPCODE
    };
    std::map<std::string, Instruction> instructions;  // names in upper case

    struct Register {
        std::optional<std::uint32_t> length;  // nullopt: the file gives none
        unsigned line = 0;
    };
    // The data registers besides BYPASS, IDCODE and USERCODE: BOUNDARY and
    // those REGISTER_ACCESS names.
    std::map<std::string, Register> registers;
};

// Reads a BSDL file's text. On failure returns nullopt and sets `error` to
// "FILE:LINE: what is wrong", FILE being `source_name`.
std::optional<BsdlDevice> parse_bsdl_text(std::string_view text, const std::string& source_name,
                                          std::string& error);

}  // namespace zok::sim

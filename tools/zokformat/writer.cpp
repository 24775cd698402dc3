// SPDX-License-Identifier: Apache-2.0
#include "zokformat/writer.h"

#include "core/opcodes.h"
#include "zokformat/crc.h"
#include "zokformat/table.h"

namespace zok::format {

namespace {

void append(Bytes& out, const Bytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A number that was never read, as in an incomplete opcode, is written as a default Number instead
// of reading past the vector.
void number(Bytes& out, const Op& op, std::size_t i) {
    append_number(out, i < op.numbers.size() ? op.numbers[i] : Number{});
}

void append_op(Bytes& out, const Op& op);

void append_body(Bytes& out, const Op& construct) {
    // With body_raw set, body_rest holds the entire body, so writing the opcodes as well would
    // duplicate bytes.
    if (!construct.body_raw)
        for (const Op& op : construct.body)
            append_op(out, op);
    append(out, construct.body_rest);
}

void append_op(Bytes& out, const Op& op) {
    append_head(out, op);
    if (op.raw) return;
    const OpcodeInfo* info = opcode_info(op.code);
    if (info == nullptr) return;
    switch (info->operands) {
        case Operands::scan:
            for (const ScanOperand& operand : op.operands)
                append_operand(out, operand);
            break;
        case Operands::repeat:
            append_body(out, op);
            // The data follows the body pass by pass: two escapes A and B over two passes give A B
            // A B, not A A B B.
            for (const Pass& pass : op.passes)
                for (const Portion& portion : pass.portions)
                    append(out, portion.field.stored);
            break;
        case Operands::tryloop:
            append_body(out, op);
            break;
        default:
            break;
    }
}

}  // namespace

void append_head(Bytes& out, const Op& op) {
    if (op.raw) {
        append(out, op.raw_bytes);
        return;
    }
    out.push_back(op.code);
    const OpcodeInfo* info = opcode_info(op.code);
    if (info == nullptr) return;
    switch (info->operands) {
        case Operands::none:
            break;
        case Operands::tap_state:
        case Operands::step:
        case Operands::byte:
            out.push_back(op.byte);
            break;
        case Operands::number:
        case Operands::scan:
        case Operands::repeat:
            number(out, op, 0);
            break;
        case Operands::pattern:
            number(out, op, 0);
            // A pattern of length 0 ends after its number, with no operand byte, data or
            // terminator.
            if (!op.numbers.empty() && op.numbers[0].low16() != 0) {
                out.push_back(op.byte);
                append(out, op.pattern.stored);
                out.push_back(op.terminator);
            }
            break;
        case Operands::blocksize:
            out.push_back(op.byte);
            number(out, op, 0);
            break;
        case Operands::text:
            number(out, op, 0);
            append(out, op.text);
            break;
        case Operands::tryloop:
            number(out, op, 0);
            number(out, op, 1);
            break;
        case Operands::pairs:
            // The count is itself numbers[0], so two pairs take five entries; it is written as
            // held, not derived from the vector's size.
            for (std::size_t i = 0; i < op.numbers.size(); ++i)
                number(out, op, i);
            break;
    }
}

void append_operand(Bytes& out, const ScanOperand& operand) {
    if (!operand.raw) out.push_back(operand.code);
    append(out, operand.field.stored);
}

void append_header(Bytes& out, const Header& header) {
    if (header.marker) {
        out.push_back(INTEGRITY_MARKER);
        // The high byte goes first: 0x1234 is written as 12 34.
        out.push_back(static_cast<std::uint8_t>(header.word >> 8));
        out.push_back(static_cast<std::uint8_t>(header.word));
    }
    if (header.has_tag) out.insert(out.end(), header.tag.begin(), header.tag.end());
    if (header.has_leading) out.push_back(header.leading);
}

Bytes write_program(const Program& program) {
    Bytes out;
    append_header(out, program.header);
    for (const Op& op : program.body)
        append_op(out, op);
    append(out, program.trailing);
    return out;
}

// Leaves out the construct's own head and, for a repeat, the FILE_ESCAPE data of its passes.
Bytes write_body(const Op& construct) {
    Bytes out;
    append_body(out, construct);
    return out;
}

// Call this last, since any later change from offset 3 on makes the word stale. A file without the
// marker, or too short to hold the word, is left untouched.
void seal(Bytes& file) {
    if (file.size() < 3 || file[0] != INTEGRITY_MARKER) return;
    const std::uint16_t word = integrity_word(file);
    file[1] = static_cast<std::uint8_t>(word >> 8);
    file[2] = static_cast<std::uint8_t>(word);
}

}  // namespace zok::format

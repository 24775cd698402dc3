#include "zokformat/writer.h"

#include "core/opcodes.h"
#include "zokformat/crc.h"
#include "zokformat/table.h"

namespace zok::format {

namespace {

class Writer {
  public:
    Writer(Bytes& out, std::vector<WriteMark>* marks) : out_(out), marks_(marks) {}

    void ops(const std::vector<Op>& body) {
        for (const Op& op : body)
            this->op(op);
    }

    void body(const Op& construct) {
        if (!construct.body_raw) ops(construct.body);
        append(construct.body_rest);
    }

    void mark(unsigned line, unsigned column) {
        if (marks_ != nullptr && line != 0) marks_->push_back({out_.size(), line, column});
    }

    void append(const Bytes& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

  private:
    void number(const Op& op, std::size_t i) {
        append_number(out_, i < op.numbers.size() ? op.numbers[i] : Number{});
    }

    void op(const Op& op) {
        mark(op.line, op.column);
        if (op.raw) {
            append(op.raw_bytes);
            return;
        }
        out_.push_back(op.code);
        const OpcodeInfo* info = opcode_info(op.code);
        if (info == nullptr) return;
        switch (info->operands) {
            case Operands::none:
                break;
            case Operands::tap_state:
            case Operands::step:
            case Operands::byte:
                out_.push_back(op.byte);
                break;
            case Operands::number:
                number(op, 0);
                break;
            case Operands::pattern:
                number(op, 0);
                if (!op.numbers.empty() && op.numbers[0].low16() != 0) {
                    out_.push_back(op.byte);
                    append(op.pattern.stored);
                    out_.push_back(op.terminator);
                }
                break;
            case Operands::scan:
                number(op, 0);
                for (const ScanOperand& operand : op.operands) {
                    mark(operand.line, operand.column);
                    if (!operand.raw) out_.push_back(operand.code);
                    append(operand.field.stored);
                }
                break;
            case Operands::blocksize:
                out_.push_back(op.byte);
                number(op, 0);
                break;
            case Operands::repeat:
                number(op, 0);
                body(op);
                for (const Pass& pass : op.passes) {
                    for (const Portion& portion : pass.portions) {
                        mark(portion.line, portion.column);
                        append(portion.field.stored);
                    }
                }
                break;
            case Operands::text:
                number(op, 0);
                append(op.text);
                break;
            case Operands::tryloop:
                number(op, 0);
                number(op, 1);
                body(op);
                break;
            case Operands::pairs:
                for (std::size_t i = 0; i < op.numbers.size(); ++i)
                    number(op, i);
                break;
        }
    }

    Bytes& out_;
    std::vector<WriteMark>* marks_;
};

}  // namespace

Bytes write_program(const Program& program, std::vector<WriteMark>* marks) {
    Bytes out;
    const Header& header = program.header;
    if (header.marker) {
        out.push_back(INTEGRITY_MARKER);
        out.push_back(static_cast<std::uint8_t>(header.word >> 8));
        out.push_back(static_cast<std::uint8_t>(header.word));
    }
    if (header.has_tag) out.insert(out.end(), header.tag.begin(), header.tag.end());
    if (header.has_leading) out.push_back(header.leading);
    Writer writer(out, marks);
    writer.ops(program.body);
    writer.append(program.trailing);
    return out;
}

Bytes write_body(const Op& construct) {
    Bytes out;
    Writer writer(out, nullptr);
    writer.body(construct);
    return out;
}

void seal(Bytes& file) {
    if (file.size() < 3 || file[0] != INTEGRITY_MARKER) return;
    const std::uint16_t word = integrity_word(file);
    file[1] = static_cast<std::uint8_t>(word >> 8);
    file[2] = static_cast<std::uint8_t>(word);
}

}  // namespace zok::format

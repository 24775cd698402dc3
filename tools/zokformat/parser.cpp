#include "zokformat/parser.h"

#include <cstdio>
#include <string>

#include "core/opcodes.h"
#include "zokformat/crc.h"
#include "zokformat/table.h"

namespace zok::format {

namespace {

// A file can hold tiny operands that decode to 8 KiB each; past this much
// decoded data in all the tool stops rather than exhaust memory.
constexpr std::size_t decoded_limit = std::size_t{256} << 20;

struct Failure {
    std::size_t offset;
    std::string reason;
};

// One byte source of the player: the file, a repeat body or a try-loop body.
// Reading past its end can never lead to a valid file (every later byte is
// the end value 0xFF), so it fails at once, at the end offset.
class Source : public ByteReader {
  public:
    Source(std::span<const std::uint8_t> file, std::size_t first, std::size_t last,
           std::string name)
        : pos(first), end(last), file_(file), name_(std::move(name)) {}

    std::uint8_t next() override {
        if (pos >= end) throw Failure{end, ends()};
        return file_[pos++];
    }
    void bad_number() override {
        throw Failure{pos - 1, "a run count in " + context + " has a fifth byte with bit 7 set"};
    }
    Number number() {
        const DecodedNumber d = decode_number(file_.subspan(pos, end - pos));
        if (d.status == NumberStatus::truncated) throw Failure{end, ends()};
        if (d.status == NumberStatus::too_long)
            throw Failure{pos + 4, context + ": a number has a fifth byte with bit 7 set"};
        pos += d.size;
        return d.number;
    }
    Bytes since(std::size_t from) const {
        return Bytes(file_.begin() + static_cast<std::ptrdiff_t>(from),
                     file_.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    const std::string& name() const { return name_; }
    // "the file ends inside the PRINT text", "... ends where an opcode is expected"
    std::string ends() const {
        return name_ + (context.rfind("where", 0) == 0 ? " ends " : " ends inside ") + context;
    }

    std::size_t pos;
    std::size_t end;
    std::string context;

  private:
    std::span<const std::uint8_t> file_;
    std::string name_;
};

struct EscapeSite {
    std::size_t bytes;   // n of the operand
    std::size_t prefix;  // bytes read before the escape
    bool compressed;     // the rest begins with an encoding byte
    std::string label;
};

struct Context {
    bool compressed = false;
    Source* under = nullptr;  // in a repeat body: the source the escaped data comes from
    bool in_repeat = false;   // a repeat block runs (also in a try-loop inside it)
    bool in_tryloop = false;
};

class Parser {
  public:
    explicit Parser(std::span<const std::uint8_t> file) : file_(file) {}

    void parse_ops(Source& src, const Context& ctx, std::vector<Op>& out,
                   std::vector<EscapeSite>* sites) {
        for (;;) {
            Op op;
            op.offset = src.pos;
            bool ends = false;
            try {
                ends = parse_op(src, ctx, op, sites);
            } catch (const Failure&) {
                op.complete = false;
                out.push_back(std::move(op));
                throw;
            }
            out.push_back(std::move(op));
            if (ends) return;
        }
    }

  private:
    // Reads one opcode and its operands; true for ENDFILE and ENDBLOCK.
    bool parse_op(Source& src, const Context& ctx, Op& op, std::vector<EscapeSite>* sites) {
        src.context = "where an opcode is expected";
        op.code = src.next();
        if ((op.code & 0x80u) != 0)
            throw Failure{op.offset, "byte " + hex(op.code, 2) + " has bit 7 set: no opcode"};
        const OpcodeInfo* info = opcode_info(op.code);
        if (info == nullptr) {
            std::string_view what = misplaced_byte_name(op.code);
            throw Failure{op.offset, "byte " + hex(op.code, 2) +
                                         (what.empty() ? "" : " (" + std::string(what) + ")") +
                                         " is no opcode"};
        }
        const std::string name = upper(info->name);
        src.context = "the operands of " + name;
        switch (info->operands) {
            case Operands::none:
                return op.code == ENDFILE || op.code == ENDBLOCK;
            case Operands::tap_state: {
                const std::size_t at = src.pos;
                op.byte = src.next();
                if (op.byte >= tap_state_count)
                    throw Failure{at, name + " operand " + std::to_string(op.byte) +
                                          " is none of the TAP states 0 to 6"};
                return false;
            }
            case Operands::step:
            case Operands::byte:
                op.byte = src.next();
                return false;
            case Operands::number:
                op.numbers.push_back(src.number());
                return false;
            case Operands::pattern:
                parse_pattern(src, ctx, op, name, sites);
                return false;
            case Operands::scan:
                parse_scan(src, ctx, op, name, sites);
                return false;
            case Operands::blocksize: {
                if (ctx.in_repeat) throw Failure{op.offset, "BLOCKSIZE while a repeat block runs"};
                const std::size_t at = src.pos;
                op.byte = src.next();
                if (op.byte != BLOCKSIZE_SUBCODE)
                    throw Failure{at, "BLOCKSIZE sub-code " + hex(op.byte, 2) + " is not 0x60"};
                op.numbers.push_back(src.number());
                block_size_ = op.numbers[0].low16();
                return false;
            }
            case Operands::repeat:
                parse_repeat(src, ctx, op);
                return false;
            case Operands::text: {
                op.numbers.push_back(src.number());
                const std::size_t count = op.numbers[0].low16();
                src.context = "the " + name + " text";
                if (src.end - src.pos < count) {
                    op.text = slice(src.pos, src.end);
                    throw Failure{src.end, src.ends()};
                }
                src.pos += count;
                op.text = src.since(src.pos - count);
                return false;
            }
            case Operands::tryloop:
                parse_tryloop(src, ctx, op);
                return false;
            case Operands::pairs: {
                op.numbers.push_back(src.number());
                src.context = "the DIFFPAIRS pairs";
                for (std::size_t i = 0; i < 2u * op.numbers[0].low16(); ++i)
                    op.numbers.push_back(src.number());
                return false;
            }
        }
        return false;
    }

    DataField read_field(Source& src, const Context& ctx, std::size_t n, bool compressed,
                         const std::string& label, std::vector<EscapeSite>* sites) {
        DataField field;
        const std::size_t start = src.pos;
        const bool escapes = ctx.under != nullptr;
        DecodedData d = decode_data(src, n, compressed, escapes);
        count_decoded(start, d.data.size());
        field.data = std::move(d.data);
        field.choice = d.choice;
        field.escaped = d.escaped;
        field.stored = src.since(start);
        if (field.escaped && sites != nullptr)
            sites->push_back({n, field.data.size(), compressed, label});
        return field;
    }

    void parse_pattern(Source& src, const Context& ctx, Op& op, const std::string& name,
                       std::vector<EscapeSite>* sites) {
        op.numbers.push_back(src.number());
        const std::uint16_t bits = op.numbers[0].low16();
        if (bits == 0) return;
        src.context = "the " + name + " operand byte";
        op.byte = src.next();
        src.context = "the " + name + " pattern";
        // Header and trailer patterns are plain bytes also in a COMPRESSED body.
        op.pattern = read_field(src, ctx, data_bytes(bits), false,
                                name + " pattern at " + hex(op.offset), sites);
        const std::size_t at = src.pos;
        op.terminator = src.next();
        if (op.terminator != ENDDATA)
            throw Failure{
                at, name + " pattern ends with " + hex(op.terminator, 2) + ", not ENDDATA (0x70)"};
    }

    void parse_scan(Source& src, const Context& ctx, Op& op, const std::string& name,
                    std::vector<EscapeSite>* sites) {
        op.numbers.push_back(src.number());
        const std::size_t n = data_bytes(op.numbers[0].low16());
        for (;;) {
            ScanOperand operand;
            operand.offset = src.pos;
            src.context = "the operand list of " + name;
            operand.code = src.next();
            if (operand.code == ENDDATA) {
                op.operands.push_back(std::move(operand));
                return;
            }
            if (operand.code == TDO_REUSE) {
                op.operands.push_back(std::move(operand));
                continue;
            }
            if (!operand_has_data(operand.code))
                throw Failure{operand.offset,
                              "byte " + hex(operand.code, 2) + " in the operand list of " + name +
                                  " is none of TDI TDO MASK TDO_REUSE RMASK ENDDATA"};
            const std::string label =
                upper(operand_name(operand.code)) + " of " + name + " at " + hex(op.offset);
            src.context = "the " + label;
            operand.field = read_field(src, ctx, n, ctx.compressed, label, sites);
            op.operands.push_back(std::move(operand));
        }
    }

    void parse_repeat(Source& src, const Context& ctx, Op& op) {
        if (ctx.in_repeat) throw Failure{op.offset, "REPEAT while a repeat block runs"};
        if (!block_size_)
            throw Failure{op.offset, "REPEAT with no BLOCKSIZE before it: no repeat body size"};
        op.numbers.push_back(src.number());
        const std::size_t size = *block_size_;
        const std::uint16_t passes = op.numbers[0].low16();
        if (size == 0) throw Failure{op.offset, "the repeat body is empty (BLOCKSIZE 0)"};
        op.body_offset = src.pos;
        if (src.end - src.pos < size) {
            src.context = "the repeat body";
            throw Failure{src.end, src.name() + " ends inside the repeat body"};
        }
        Source body(file_, src.pos, src.pos + size, "the repeat body");
        src.pos += size;
        const std::size_t last = body.end - 1;
        const bool ends_with_endblock = file_[last] == ENDBLOCK;
        Context inner = ctx;
        inner.under = &src;
        inner.in_repeat = true;
        std::vector<EscapeSite> sites;
        try {
            parse_body(body, inner, op, &sites);
        } catch (Failure& failure) {
            if (passes == 0 && ends_with_endblock) {
                keep_raw(op, body, failure);
                return;
            }
            // The player tests the last byte before it runs a pass.
            if (!ends_with_endblock && failure.offset >= last) throw not_endblock(last);
            throw;
        }
        if (!ends_with_endblock) throw not_endblock(last);
        if (sites.empty()) return;
        for (std::uint16_t p = 0; p < passes; ++p) {
            op.passes.emplace_back();
            for (std::size_t s = 0; s < sites.size(); ++s) {
                const EscapeSite& site = sites[s];
                Portion portion;
                portion.offset = src.pos;
                portion.site = s;
                src.context = "the FILE_ESCAPE data of pass " + std::to_string(p + 1) +
                              " for the " + site.label;
                portion.field = read_field(src, Context{}, site.bytes - site.prefix,
                                           site.compressed, {}, nullptr);
                op.passes.back().portions.push_back(std::move(portion));
            }
        }
    }

    void parse_tryloop(Source& src, const Context& ctx, Op& op) {
        if (ctx.in_tryloop) throw Failure{op.offset, "TRYLOOP while a try-loop runs"};
        src.context = "the operands of TRYLOOP";
        op.numbers.push_back(src.number());
        op.numbers.push_back(src.number());
        const std::uint16_t tries = op.numbers[0].low16();
        const std::size_t size = op.numbers[1].low16();
        op.body_offset = src.pos;
        if (src.end - src.pos < size) {
            src.context = "the try-loop body";
            throw Failure{src.end, src.name() + " ends inside the try-loop body"};
        }
        Source body(file_, src.pos, src.pos + size, "the try-loop body");
        src.pos += size;
        // FILE_ESCAPE is not recognised in a try-loop body, also inside a
        // repeat body: the player reads the try-loop buffer there.
        Context inner = ctx;
        inner.under = nullptr;
        inner.in_tryloop = true;
        const std::optional<std::uint16_t> block_size = block_size_;
        try {
            parse_body(body, inner, op, nullptr);
        } catch (Failure& failure) {
            if (tries != 0) throw;
            keep_raw(op, body, failure);
        }
        // A body that never runs sets no repeat body size.
        if (tries == 0) block_size_ = block_size;
    }

    void parse_body(Source& body, const Context& ctx, Op& op, std::vector<EscapeSite>* sites) {
        parse_ops(body, ctx, op.body, sites);
        op.body_rest = slice(body.pos, body.end);
    }

    Bytes slice(std::size_t from, std::size_t to) const {
        return Bytes(file_.begin() + static_cast<std::ptrdiff_t>(from),
                     file_.begin() + static_cast<std::ptrdiff_t>(to));
    }

    // A body that never runs is not read by the player; one that is not
    // valid opcodes is kept as bytes.
    void keep_raw(Op& op, const Source& body, const Failure& failure) {
        op.body.clear();
        op.body_raw = true;
        op.body_raw_reason = failure.reason;
        op.body_rest = slice(op.body_offset, body.end);
    }

    static Failure not_endblock(std::size_t last) {
        return Failure{last, "the repeat body does not end with ENDBLOCK (0x59)"};
    }

    void count_decoded(std::size_t offset, std::size_t bytes) {
        decoded_ += bytes;
        if (decoded_ > decoded_limit)
            throw Failure{offset, "more than 256 MiB of decoded scan data; the tools stop here"};
    }

    std::span<const std::uint8_t> file_;
    std::optional<std::uint16_t> block_size_;
    std::size_t decoded_ = 0;
};

}  // namespace

ParseResult parse_program(std::span<const std::uint8_t> file) {
    ParseResult result;
    Header& header = result.program.header;
    result.size = file.size();
    std::size_t pos = 0;
    header.marker = !file.empty() && file[0] == INTEGRITY_MARKER;
    header.has_tag = header.has_leading = false;
    if (header.marker) {
        if (file.size() < 3) {
            result.error = ParseError{file.size(), "the file ends inside the integrity word"};
            return result;
        }
        header.word = static_cast<std::uint16_t>(file[1] << 8 | file[2]);
        result.computed_word = integrity_word(file);
        result.word_read = true;
        pos = 3;
    }
    for (std::size_t i = 0; i < tag_size; ++i) {
        if (pos + i >= file.size()) {
            result.error = ParseError{file.size(), "the file ends inside the version tag"};
            return result;
        }
        bool any = false;
        for (std::string_view tag : supported_tags)
            any = any || std::string_view(reinterpret_cast<const char*>(&file[pos]), i + 1) ==
                             tag.substr(0, i + 1);
        if (!any) {
            result.error = ParseError{pos + i,
                                      "the version tag is none of __ZOK2.0 __ZOK3.0 ____12.0 "
                                      "____12.1"};
            return result;
        }
    }
    std::copy(file.begin() + static_cast<std::ptrdiff_t>(pos),
              file.begin() + static_cast<std::ptrdiff_t>(pos + tag_size), header.tag.begin());
    header.has_tag = result.tag_read = true;
    pos += tag_size;
    if (pos >= file.size()) {
        result.error = ParseError{pos, "the file ends before the leading body byte"};
        return result;
    }
    header.leading = file[pos];
    if (header.leading != COMPRESSED && header.leading != UNCOMPRESSED) {
        result.error = ParseError{pos, "leading body byte " + hex(header.leading, 2) +
                                           " is neither COMPRESSED (0xF1) nor UNCOMPRESSED (0xF2)"};
        return result;
    }
    header.has_leading = result.leading_read = true;
    ++pos;
    Parser parser(file);
    Source top(file, pos, file.size(), "the file");
    Context ctx;
    ctx.compressed = header.leading == COMPRESSED;
    try {
        parser.parse_ops(top, ctx, result.program.body, nullptr);
    } catch (const Failure& failure) {
        result.error = ParseError{failure.offset, failure.reason};
        return result;
    }
    result.trailing_offset = top.pos;
    result.program.trailing.assign(file.begin() + static_cast<std::ptrdiff_t>(top.pos), file.end());
    return result;
}

}  // namespace zok::format

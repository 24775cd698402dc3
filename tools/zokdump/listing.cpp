#include "zokdump/listing.h"

#include <cstdio>
#include <vector>

#include "core/opcodes.h"
#include "zokformat/table.h"
#include "zokformat/writer.h"

namespace zok::format {

namespace {

constexpr std::size_t comment_column = 44;
constexpr std::size_t inline_data_limit = 72;
constexpr std::size_t tokens_per_line = 16;

std::vector<std::string> hex_tokens(std::span<const std::uint8_t> data) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < data.size()) {
        std::size_t end = i + 1;
        while (end < data.size() && data[end] == data[i])
            ++end;
        char text[32];
        if (end - i >= 6) {
            std::snprintf(text, sizeof text, "%02X*%zu", data[i], end - i);
            tokens.emplace_back(text);
        } else {
            for (std::size_t k = i; k < end; ++k) {
                std::snprintf(text, sizeof text, "%02X", data[k]);
                tokens.emplace_back(text);
            }
        }
        i = end;
    }
    return tokens;
}

std::string join(const std::vector<std::string>& tokens, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to && i < tokens.size(); ++i) {
        if (!text.empty()) text += ' ';
        text += tokens[i];
    }
    return text;
}

std::string number_text(const Number& n, bool in_hex = false) {
    std::string text = in_hex ? hex(n.raw) : std::to_string(n.raw);
    if (!is_minimal(n)) text += ":" + std::to_string(n.width);
    return text;
}

// Notes for a number of which the player keeps the low 16 bits.
std::string low16_note(const Number& n) {
    return n.raw > 0xFFFF ? "low 16 bits: " + std::to_string(n.low16()) : std::string{};
}

std::string join_notes(std::initializer_list<std::string> notes) {
    std::string text;
    for (const std::string& note : notes) {
        if (note.empty()) continue;
        // An offset leads the comment: "0x0042: first note; second note".
        const bool offset_only = text.rfind("0x", 0) == 0 && text.find(' ') == std::string::npos;
        if (!text.empty()) text += offset_only ? ": " : "; ";
        text += note;
    }
    return text;
}

std::string flag_names(std::uint32_t value) {
    static const struct {
        std::uint32_t bit;
        const char* name;
    } flags[] = {{0x0002, "cascade: scans stay in the shift state"},
                 {0x0008, "in-repeat"},
                 {0x0080, "pending SHL"},
                 {0x0100, "pending SHR"},
                 {0x0200, "USERCODE check"}};
    std::string text;
    for (const auto& flag : flags) {
        if ((value & flag.bit) == 0) continue;
        if (!text.empty()) text += ", ";
        text += flag.name;
    }
    return text;
}

struct Where {
    bool compressed = false;  // scan operands begin with an encoding byte
};

class Lister {
  public:
    std::string text;

    void line(int indent, const std::string& code, const std::string& comment = {}) {
        std::string row(static_cast<std::size_t>(indent) * 4, ' ');
        row += code;
        if (!comment.empty()) {
            row += row.size() < comment_column ? std::string(comment_column - row.size(), ' ')
                                               : std::string("  ");
            row += "# " + comment;
        }
        text += row + '\n';
    }

    // A statement whose last part is hex data, wrapped onto continuation
    // lines when it is long.
    void data_line(int indent, const std::string& head, std::span<const std::uint8_t> data,
                   const std::string& tail, const std::string& comment) {
        const std::vector<std::string> tokens = hex_tokens(data);
        std::string inline_text = head;
        const std::string joined = join(tokens, 0, tokens.size());
        if (!joined.empty()) inline_text += " " + joined;
        if (!tail.empty()) inline_text += " " + tail;
        if (inline_text.size() + static_cast<std::size_t>(indent) * 4 <= inline_data_limit) {
            line(indent, inline_text, comment);
            return;
        }
        line(indent, head, comment);
        for (std::size_t i = 0; i < tokens.size(); i += tokens_per_line)
            line(indent + 1, join(tokens, i, i + tokens_per_line));
        if (!tail.empty()) line(indent + 1, tail);
    }

    // A data operand or portion: "ENC DATA", "stored(...)", "PREFIX escape".
    void field(int indent, const std::string& head, const DataField& f, bool with_encoding,
               const std::string& comment) {
        if (f.escaped) {
            const std::string note =
                join_notes({comment, "FILE_ESCAPE: data per pass after the body"});
            data_line(indent, head, f.data, "escape", note);
            return;
        }
        if (!with_encoding) {
            data_line(indent, head, f.data, {}, comment);
            return;
        }
        std::optional<Bytes> canonical = encode(f.data, f.choice);
        if (canonical && *canonical == f.stored) {
            std::string name(encoding_name(f.choice.kind));
            if (f.choice.kind == Encoding::bit_map) name += "(" + hex(f.choice.param, 2) + ")";
            if (f.choice.kind == Encoding::nibble)
                name += "(" + std::to_string(f.choice.param) + ")";
            data_line(
                indent, head + " " + name, f.data, {},
                join_notes({comment, f.stored.size() == f.data.size() + 1
                                         ? std::string{}
                                         : std::to_string(f.stored.size()) + " bytes stored"}));
            return;
        }
        // An encoding written in a way the encoder would not choose: the
        // stored bytes themselves, and what they decode to.
        std::string decoded =
            std::string(encoding_name(f.choice.kind)) + " data " + join(hex_tokens(f.data), 0, 24);
        if (hex_tokens(f.data).size() > 24) decoded += " ...";
        data_line(indent, head + " stored(", f.stored, ")", join_notes({comment, decoded}));
    }

    void ops(const std::vector<Op>& body, int indent, const Where& where) {
        for (const Op& op : body)
            this->op(op, indent, where);
    }

    void trailing(int indent, const Bytes& bytes, std::size_t offset, const std::string& what) {
        if (bytes.empty()) return;
        data_line(indent, "trailing", bytes, {},
                  hex(offset) + ": " + std::to_string(bytes.size()) + " bytes after " + what);
    }

  private:
    void op(const Op& op, int indent, const Where& where) {
        const OpcodeInfo* info = opcode_info(op.code);
        if (info == nullptr) return;  // the byte at which a malformed file stops
        const std::string at = hex(op.offset);
        const std::string name(info->name);
        const std::string incomplete = op.complete ? "" : "incomplete";
        auto num = [&](std::size_t i) { return i < op.numbers.size() ? op.numbers[i] : Number{}; };
        // An opcode whose operands could not be read in full: the listing
        // names it and stops there.
        const bool single_byte =
            info->operands == Operands::tap_state || info->operands == Operands::step ||
            info->operands == Operands::byte || info->operands == Operands::blocksize;
        if (!op.complete &&
            (single_byte || (op.numbers.empty() && info->operands != Operands::none))) {
            line(indent, name, at + ": incomplete");
            return;
        }
        switch (info->operands) {
            case Operands::none: {
                std::string note;
                if (op.code == ENDFILE) note = "end of the body";
                if (op.code == ENDBLOCK)
                    note = indent == 0 ? "ends the body as ENDFILE does" : "end of the body";
                if (op.code == NOP_05 || op.code == NOP_0A) note = "no operation";
                if (op.code == UCODECHECK) note = "the next compare tests a USERCODE";
                line(indent, name, join_notes({at, note}));
                return;
            }
            case Operands::tap_state:
                line(indent, name + " " + std::string(tap_state_name(op.byte)), at);
                return;
            case Operands::step: {
                const int step = static_cast<std::int8_t>(op.byte);
                line(indent, name + " " + std::to_string(step),
                     at + ": the next TDI moves by " + std::to_string(step) + " x pass index");
                return;
            }
            case Operands::byte:
                line(indent, name + " " + std::to_string(op.byte),
                     op.byte >= 1 && op.byte <= 3 ? at : at + ": not 1 to 3, no effect");
                return;
            case Operands::number:
                line(indent,
                     name + " " +
                         number_text(num(0), op.code == SETFLAGS || op.code == CLEARFLAGS ||
                                                 (op.code == DELAY && (num(0).low16() & 0x8000u))),
                     join_notes({at, number_note(op), incomplete}));
                return;
            case Operands::pattern:
                pattern(op, indent);
                return;
            case Operands::scan:
                scan(op, indent, where);
                return;
            case Operands::blocksize:
                line(indent, name + " " + number_text(num(0)),
                     join_notes({at, "the repeat body size in bytes", low16_note(num(0))}));
                return;
            case Operands::repeat:
            case Operands::tryloop:
                construct(op, indent, where);
                return;
            case Operands::text: {
                std::string head = name;
                if (op.complete && !(num(0) == make_number(op.text.size())))
                    head += " count " + number_text(num(0));
                line(indent, head + " " + quoted(op.text), join_notes({at, incomplete}));
                return;
            }
            case Operands::pairs: {
                std::string head = name;
                const std::size_t pairs = (op.numbers.size() - 1) / 2;
                if (!op.complete || !(num(0) == make_number(pairs)))
                    head += " count " + number_text(num(0));
                for (std::size_t i = 0; i < pairs; ++i)
                    head += " (" + number_text(num(1 + 2 * i)) + " " + number_text(num(2 + 2 * i)) +
                            ")";
                line(indent, head, join_notes({at, incomplete}));
                return;
            }
        }
    }

    static std::string number_note(const Op& op) {
        const Number n = op.numbers.empty() ? Number{} : op.numbers[0];
        switch (op.code) {
            case FREQUENCY:
                return std::to_string(n.value()) + " Hz" +
                       (n.raw > 0xFFFFFFFFu ? " (bits above 31 dropped)" : "");
            case DELAY: {
                const std::uint16_t v = n.low16();
                return join_notes({(v & 0x8000u) != 0 ? std::to_string(v & 0x7FFFu) + " ms"
                                                      : std::to_string(v) + " us",
                                   low16_note(n)});
            }
            case CLOCKS:
                return join_notes({std::to_string(n.low16()) + " TCK cycles", low16_note(n)});
            case SCANSIZE:
                return join_notes(
                    {"scan buffers of " + std::to_string(n.low16()) + " bits", low16_note(n)});
            case SETFLAGS:
            case CLEARFLAGS:
                return join_notes({flag_names(n.low16()), low16_note(n)});
            default:
                return low16_note(n);
        }
    }

    void pattern(const Op& op, int indent) {
        const std::string name(opcode_info(op.code)->name);
        const Number length = op.numbers[0];
        std::string head = name + " " + number_text(length);
        static const char* const roles[] = {"header before IR data", "trailer after IR data",
                                            "header before DR data", "trailer after DR data"};
        const std::string role = roles[op.code - HIR];
        const std::string at = hex(op.offset);
        if (length.low16() == 0) {
            line(indent, head,
                 join_notes({at, "no " + role.substr(0, role.find(' ')), low16_note(length)}));
            return;
        }
        if (op.byte != TDI) head += " code " + hex(op.byte, 2);
        const std::string note = join_notes({at, std::to_string(length.low16()) + "-bit " + role,
                                             low16_note(length), op.complete ? "" : "incomplete"});
        field(indent, head, op.pattern, false, note);
    }

    void scan(const Op& op, int indent, const Where& where) {
        const std::string name(opcode_info(op.code)->name);
        const Number length = op.numbers[0];
        const std::size_t n = data_bytes(length.low16());
        line(indent, name + " " + number_text(length),
             join_notes({hex(op.offset),
                         std::to_string(length.low16()) + " bits in " + std::to_string(n) +
                             (n == 1 ? " byte" : " bytes"),
                         low16_note(length), op.complete ? "" : "incomplete"}));
        for (const ScanOperand& operand : op.operands) {
            const std::string oname(operand_name(operand.code));
            if (operand.code == ENDDATA) {
                line(indent, oname, hex(operand.offset));
            } else if (!operand_has_data(operand.code)) {
                line(indent + 1, oname,
                     join_notes({hex(operand.offset), "compare with the last DR scan's TDI"}));
            } else {
                field(indent + 1, oname, operand.field, where.compressed,
                      join_notes({hex(operand.offset), operand_role(operand.code)}));
            }
        }
    }

    static std::string operand_role(std::uint8_t code) {
        switch (code) {
            case TDI:
                return "shifted in";
            case TDO:
                return "expected out";
            case MASK:
                return "which bits of TDO to compare";
            case RMASK:
                return "which captured bits to replace";
            default:
                return {};
        }
    }

    void construct(const Op& op, int indent, const Where& where) {
        const bool repeat = op.code == REPEAT;
        const std::string name(opcode_info(op.code)->name);
        std::string head = name + " " + number_text(op.numbers[0]);
        const std::size_t body_end =
            op.numbers.size() > (repeat ? 0u : 1u) ? op.body_offset + body_size(op) : 0;
        if (!repeat && op.complete && !(op.numbers[1] == make_number(body_size(op))))
            head += " size " + number_text(op.numbers[1]);
        const std::uint16_t count = op.numbers[0].low16();
        std::string note =
            hex(op.offset) + ": " + std::to_string(count) +
            (repeat ? (count == 1 ? " pass" : " passes") : (count == 1 ? " try" : " tries"));
        if (op.complete)
            note += ", body " + hex(op.body_offset) + " to " + hex(body_end - 1) + ", " +
                    std::to_string(body_size(op)) + " bytes";
        note = join_notes({note, low16_note(op.numbers[0]),
                           !repeat && op.numbers.size() > 1 ? low16_note(op.numbers[1]) : "",
                           op.complete ? "" : "incomplete"});
        line(indent, head + " {", note);
        const Where& inner = where;
        if (op.body_raw) {
            data_line(indent + 1, "bytes", op.body_rest, {},
                      "never runs; not valid opcodes: " + op.body_raw_reason);
        } else {
            ops(op.body, indent + 1, inner);
            trailing(indent + 1, op.body_rest, body_end - op.body_rest.size(),
                     "the body's end, never read");
        }
        line(indent, "}");
        if (op.passes.empty()) return;
        const std::vector<EscapeSite> sites = escape_sites(op, where.compressed);
        for (std::size_t p = 0; p < op.passes.size(); ++p) {
            line(indent, "pass " + std::to_string(p + 1),
                 "FILE_ESCAPE data of pass " + std::to_string(p + 1) + " of " +
                     std::to_string(count));
            for (const Portion& portion : op.passes[p].portions) {
                std::string what;
                if (portion.site < sites.size()) {
                    const EscapeSite& site = sites[portion.site];
                    what = site_label(site);
                    if (site.prefix != 0)
                        what += ", after its first " + std::to_string(site.prefix) +
                                (site.prefix == 1 ? " byte" : " bytes");
                    field(indent + 1, "data", portion.field, site.compressed,
                          join_notes({hex(portion.offset), what}));
                }
            }
        }
    }

    std::size_t body_size(const Op& op) const {
        if (op.code == REPEAT) {
            std::size_t size = op.body_rest.size();
            if (!op.body_raw) size += write_size(op.body);
            return size;
        }
        return op.numbers.size() > 1 ? op.numbers[1].low16() : 0;
    }

    static std::size_t write_size(const std::vector<Op>& body) {
        Op holder;
        holder.body = body;
        return write_body(holder).size();
    }
};

}  // namespace

std::string hex_data(std::span<const std::uint8_t> data) {
    const std::vector<std::string> tokens = hex_tokens(data);
    return join(tokens, 0, tokens.size());
}

std::string quoted(std::span<const std::uint8_t> text) {
    std::string out = "\"";
    for (std::uint8_t c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c > 0x7E) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string describe_error(const ParseError& error) {
    return "offset " + hex(error.offset) + " (" + std::to_string(error.offset) +
           "): " + error.reason;
}

std::string list_program(const ParseResult& parsed, std::string_view file_name) {
    Lister lister;
    const Program& program = parsed.program;
    const Header& header = program.header;
    // The name goes into a comment: a line break in it would end the comment.
    std::string name(file_name);
    for (char& c : name)
        if (c == '\n' || c == '\r') c = '?';
    lister.line(0, "# zokdump of " + name + ": " + std::to_string(parsed.size) + " bytes");
    lister.line(0, "# data: hex bytes in stored order, byte 0 first, its bit 7 shifted first");
    if (header.marker && parsed.word_read) {
        const std::string words = "marker 0x65, word " + hex(header.word) + " stored, " +
                                  hex(parsed.computed_word) + " computed";
        if (header.word == 0) {
            lister.line(0, "integrity 0", "0x0000: " + words + ": check off");
        } else if (header.word == parsed.computed_word) {
            lister.line(0, "integrity computed", "0x0000: " + words);
        } else {
            lister.line(0, "integrity " + hex(header.word),
                        "0x0000: " + words + ": MISMATCH, the player refuses this file");
        }
    } else if (!header.marker) {
        lister.line(0, "integrity none", "no integrity marker: the file starts with its tag");
    }
    const std::size_t tag_offset = header.marker ? 3 : 0;
    if (parsed.tag_read) lister.line(0, "tag " + quoted(header.tag), hex(tag_offset));
    if (parsed.leading_read) {
        const bool compressed = header.leading == COMPRESSED;
        lister.line(0, compressed ? "body compressed" : "body uncompressed",
                    hex(tag_offset + tag_size) + ": leading byte " + hex(header.leading, 2) +
                        (compressed ? ", scan data with an encoding byte" : ", plain scan data"));
        Where where;
        where.compressed = compressed;
        lister.ops(program.body, 0, where);
        if (!parsed.error)
            lister.trailing(0, program.trailing, parsed.trailing_offset, "the end, never read");
    }
    if (parsed.error) lister.line(0, "# malformed at " + describe_error(*parsed.error));
    return lister.text;
}

}  // namespace zok::format

#include "zokdump/listing.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/opcodes.h"
#include "zokformat/scratch_file.h"
#include "zokformat/table.h"

namespace zok::format {

namespace {

constexpr std::size_t comment_column = 44;
constexpr std::size_t inline_data_limit = 72;
constexpr std::size_t tokens_per_line = 16;
constexpr std::size_t run_token_length = 6;  // equal bytes from which a run is one token
constexpr std::size_t decoded_tokens = 24;   // of data shown beside stored(...)
constexpr std::size_t flush_size = std::size_t{1} << 16;

constexpr char hex_digits[] = "0123456789ABCDEF";

// One token of hex data: XX, or XX*COUNT for a run.
void append_token(std::string& out, std::uint8_t value, FileOffset count) {
    out.push_back(hex_digits[value >> 4]);
    out.push_back(hex_digits[value & 0x0Fu]);
    if (count == 1) return;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
    out.push_back('*');
    out.append(digits, end);
}

std::size_t decimal_digits(FileOffset n) {
    std::size_t digits = 1;
    for (; n >= 10; n /= 10)
        ++digits;
    return digits;
}

// Equal bytes in a row: a run of six or more is one token, a shorter one
// that many tokens.
struct Run {
    std::uint8_t value;
    FileOffset count;  // bytes after a program file's end run on for as long as the file

    std::size_t tokens() const {
        return count >= run_token_length ? 1 : static_cast<std::size_t>(count);
    }
    // Its tokens joined by spaces.
    std::size_t text_length() const {
        return count >= run_token_length ? 3 + decimal_digits(count)
                                         : 3 * static_cast<std::size_t>(count) - 1;
    }
    template <typename Token>
    void each_token(Token&& token) const {
        if (count >= run_token_length) {
            token(value, count);
            return;
        }
        for (FileOffset i = 0; i < count; ++i)
            token(value, FileOffset{1});
    }
};

// Runs of data fed in pieces, handed to `done` as each one ends.
class RunSplitter {
  public:
    template <typename Done>
    void add(std::span<const std::uint8_t> data, Done&& done) {
        std::size_t i = 0;
        while (i < data.size()) {
            if (open_.count != 0 && data[i] != open_.value) {
                done(open_);
                open_.count = 0;
            }
            if (open_.count == 0) open_.value = data[i];
            const std::size_t end = run_end(data, i);
            open_.count += end - i;
            i = end;
        }
    }
    template <typename Done>
    void finish(Done&& done) {
        if (open_.count != 0) done(open_);
        open_.count = 0;
    }

  private:
    Run open_{0, 0};
};

// At most max_tokens tokens of data joined by spaces; *more tells whether
// there were others.
std::string hex_text(std::span<const std::uint8_t> data, std::size_t max_tokens, bool* more) {
    std::string text;
    std::size_t tokens = 0;
    bool cut = false;
    auto add = [&](const Run& run) {
        run.each_token([&](std::uint8_t value, FileOffset count) {
            if (tokens == max_tokens) {
                cut = true;
                return;
            }
            if (tokens++ != 0) text.push_back(' ');
            append_token(text, value, count);
        });
    };
    RunSplitter runs;
    runs.add(data, add);
    runs.finish(add);
    if (more != nullptr) *more = cut;
    return text;
}

std::string number_text(const Number& n, bool in_hex = false) {
    std::string text = in_hex ? hex(n.raw) : std::to_string(n.raw);
    if (!is_minimal(n)) text.append(":").append(std::to_string(n.width));
    return text;
}

// Notes for a number of which the player keeps the low 16 bits.
std::string low16_note(const Number& n) {
    return n.raw > 0xFFFF ? "low 16 bits: " + std::to_string(n.low16()) : std::string{};
}

// Adds a note to a comment. An offset leads the comment: "0x0042: first
// note; second note".
void add_note(std::string& text, std::string_view note) {
    if (note.empty()) return;
    if (!text.empty()) {
        const bool offset_only = text.rfind("0x", 0) == 0 && text.find(' ') == std::string::npos;
        text += offset_only ? ": " : "; ";
    }
    text += note;
}

std::string join_notes(std::initializer_list<std::string_view> notes) {
    std::string text;
    for (const std::string_view note : notes)
        add_note(text, note);
    return text;
}

void append_decimal(std::string& text, std::uint64_t value) {
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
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

std::string_view operand_role(std::uint8_t code) {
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

std::string number_note(const Op& op) {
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

// Where the listing goes: pieces of text, in order. False when they cannot
// be written.
class TextSink {
  public:
    virtual ~TextSink() = default;
    virtual bool write(std::string_view text) = 0;
};

class StringSink final : public TextSink {
  public:
    explicit StringSink(std::string& text) : text_(text) {}
    bool write(std::string_view text) override {
        text_.append(text);
        return true;
    }

  private:
    std::string& text_;
};

class FileSink final : public TextSink {
  public:
    explicit FileSink(std::FILE* file) : file_(file) {}
    bool write(std::string_view text) override {
        if (std::fwrite(text.data(), 1, text.size(), file_) == text.size()) return true;
        errno_ = errno != 0 ? errno : EIO;
        return false;
    }
    int error() const { return errno_; }

  private:
    std::FILE* file_;
    int errno_ = 0;
};

// Thrown out of the parse when the listing cannot be written: reading on
// would be for nothing.
struct WriteStopped {};

class Lister;

// A statement whose last part is hex data, wrapped onto continuation lines
// when it is long. The data may come in pieces of any size: only the runs
// that decide whether it fits on one line are held.
class DataLine {
  public:
    // The texts must outlive the statement.
    DataLine(Lister& lister, int indent, std::string_view head, std::string_view tail,
             std::string_view comment)
        : lister_(lister), indent_(indent), head_(head), tail_(tail), comment_(comment) {}

    void add(std::span<const std::uint8_t> data) {
        runs_.add(data, [this](const Run& run) { take(run); });
    }
    void finish();

  private:
    std::size_t inline_length() const {
        std::size_t length = static_cast<std::size_t>(indent_) * 4 + head_.size();
        if (joined_ != 0) length += 1 + joined_;
        if (!tail_.empty()) length += 1 + tail_.size();
        return length;
    }
    void take(const Run& run);
    void wrap();
    void token(std::uint8_t value, FileOffset count);

    Lister& lister_;
    int indent_;
    std::string_view head_, tail_, comment_;
    RunSplitter runs_;
    // The runs so far, while the statement may fit on one line: at two
    // characters a token and more, never more than a few dozen.
    std::array<Run, 48> held_;
    std::size_t held_count_ = 0;
    std::size_t joined_ = 0;  // their text joined by spaces
    bool wrapped_ = false;
    std::size_t on_line_ = 0;  // tokens on the continuation line being written
};

class Lister final : public ParseHandler {
  public:
    Lister(const Survey& survey, std::string_view file_name, TextSink& sink)
        : survey_(survey), name_(file_name), sink_(sink) {}

    void begin();
    void finish(const ParseSummary& listed);

    void op(const Op& op, int depth) override;
    void scan_begin(const Op& scan, int depth) override;
    void scan_operand(const ScanOperand& operand, int depth) override;
    void body_begin(const Op& construct, int depth) override;
    void body_raw(const Op& construct, std::span<const std::uint8_t> bytes,
                  const std::string& reason, int depth) override;
    void body_rest(const Op& construct, std::span<const std::uint8_t> bytes, FileOffset offset,
                   int depth) override;
    void body_end(const Op& construct, int depth) override;
    void pass_begin(const Op& repeat, std::size_t pass, int depth) override;
    void portion(const Portion& portion, const EscapeSite& site, int depth) override;
    void trailing(std::span<const std::uint8_t> bytes, FileOffset offset) override;

    std::string& out() { return out_; }
    // A buffer for a line's code while it is put together.
    std::string& scratch() { return scratch_; }
    // One line of its own: indent, code, then the comment at its column.
    void line(int indent, std::string_view code, std::string_view comment = {}) {
        const std::size_t start = out_.size();
        out_.append(static_cast<std::size_t>(indent) * 4, ' ');
        out_.append(code);
        if (!comment.empty()) {
            const std::size_t length = out_.size() - start;
            if (length < comment_column)
                out_.append(comment_column - length, ' ');
            else
                out_.append("  ");
            out_.append("# ").append(comment);
        }
        out_.push_back('\n');
        if (out_.size() >= flush_size) flush();
    }
    void flush() {
        if (!out_.empty() && !sink_.write(out_)) throw WriteStopped{};
        out_.clear();
    }

  private:
    bool complete(const Op& op) const {
        return op.complete && !survey_.summary.is_incomplete(op.offset);
    }
    void data_line(int indent, std::string_view head, std::span<const std::uint8_t> data,
                   std::string_view tail, std::string_view comment) {
        DataLine line(*this, indent, head, tail, comment);
        line.add(data);
        line.finish();
    }
    // A data operand or portion: "ENC DATA", "stored(...)", "PREFIX escape".
    // comment is added to.
    void field(int indent, std::string_view head, const DataField& f, bool with_encoding,
               std::string& comment);
    void pattern(const Op& op, int indent);
    void trailing_bytes(int indent, std::span<const std::uint8_t> bytes, FileOffset offset,
                        const std::string& what) {
        if (bytes.empty()) return;
        data_line(indent, "trailing", bytes, {},
                  hex(offset) + ": " + std::to_string(bytes.size()) + " bytes after " + what);
    }

    const Survey& survey_;
    std::string_view name_;
    TextSink& sink_;
    std::string out_;
    std::string scratch_;           // a data line's code
    std::string code_, note_;       // the code and comment of the line being written
    std::string trailing_comment_;  // of the bytes after the end, while they come
    Bytes encoded_;                 // the encoder's own form of a field, to compare
    bool compressed_ = false;       // scan operands begin with an encoding byte
    std::unique_ptr<DataLine> trailing_;
};

void DataLine::take(const Run& run) {
    if (wrapped_) {
        run.each_token([this](std::uint8_t value, FileOffset count) { token(value, count); });
        return;
    }
    held_[held_count_++] = run;
    joined_ += (joined_ == 0 ? 0 : 1) + run.text_length();
    if (inline_length() > inline_data_limit || held_count_ == held_.size()) wrap();
}

void DataLine::wrap() {
    wrapped_ = true;
    lister_.line(indent_, head_, comment_);
    for (std::size_t i = 0; i < held_count_; ++i)
        held_[i].each_token([this](std::uint8_t value, FileOffset count) { token(value, count); });
    held_count_ = 0;
}

void DataLine::token(std::uint8_t value, FileOffset count) {
    std::string& out = lister_.out();
    char text[32];
    std::size_t length = 0;
    if (on_line_ == 0)
        out.append(static_cast<std::size_t>(indent_ + 1) * 4, ' ');
    else
        text[length++] = ' ';
    text[length++] = hex_digits[value >> 4];
    text[length++] = hex_digits[value & 0x0Fu];
    if (count != 1) {
        text[length++] = '*';
        length = static_cast<std::size_t>(
            std::to_chars(text + length, text + sizeof text - 1, count).ptr - text);
    }
    const bool line_full = ++on_line_ == tokens_per_line;
    if (line_full) {
        text[length++] = '\n';
        on_line_ = 0;
    }
    out.append(text, length);
    if (line_full && out.size() >= flush_size) lister_.flush();
}

void DataLine::finish() {
    runs_.finish([this](const Run& run) { take(run); });
    if (!wrapped_ && inline_length() > inline_data_limit) wrap();
    if (wrapped_) {
        if (on_line_ != 0) lister_.out().push_back('\n');
        on_line_ = 0;
        if (!tail_.empty()) lister_.line(indent_ + 1, tail_);
        return;
    }
    std::string& code = lister_.scratch();
    code.assign(head_);
    for (std::size_t i = 0; i < held_count_; ++i)
        held_[i].each_token([&](std::uint8_t value, FileOffset count) {
            code.push_back(' ');
            append_token(code, value, count);
        });
    if (!tail_.empty()) code.append(" ").append(tail_);
    lister_.line(indent_, code, comment_);
}

void Lister::field(int indent, std::string_view head, const DataField& f, bool with_encoding,
                   std::string& comment) {
    if (f.escaped) {
        add_note(comment, "FILE_ESCAPE: data per pass after the body");
        data_line(indent, head, f.data, "escape", comment);
        return;
    }
    if (!with_encoding) {
        data_line(indent, head, f.data, {}, comment);
        return;
    }
    // Plain data is stored as it is after its encoding byte: always the
    // encoder's own form.
    const bool canonical = f.choice.kind == Encoding::plain
                               ? f.stored.size() == f.data.size() + 1
                               : encode_into(f.data, f.choice, encoded_) && encoded_ == f.stored;
    code_.assign(head).append(" ");
    if (canonical) {
        code_.append(encoding_name(f.choice.kind));
        if (f.choice.kind == Encoding::bit_map)
            code_.append("(").append(hex(f.choice.param, 2)).append(")");
        if (f.choice.kind == Encoding::nibble) {
            code_.append("(");
            append_decimal(code_, f.choice.param);
            code_.append(")");
        }
        if (f.stored.size() != f.data.size() + 1) {
            std::string size;
            append_decimal(size, f.stored.size());
            size.append(" bytes stored");
            add_note(comment, size);
        }
        data_line(indent, code_, f.data, {}, comment);
        return;
    }
    // An encoding written in a way the encoder would not choose: the
    // stored bytes themselves, and what they decode to.
    bool more = false;
    std::string decoded = std::string(encoding_name(f.choice.kind)) + " data " +
                          hex_text(f.data, decoded_tokens, &more);
    if (more) decoded += " ...";
    add_note(comment, decoded);
    code_.append("stored(");
    data_line(indent, code_, f.stored, ")", comment);
}

void Lister::begin() {
    const ParseSummary& s = survey_.summary;
    const Header& header = s.header;
    // The name goes into a comment: a line break in it would end the comment.
    std::string name(name_);
    for (char& c : name)
        if (c == '\n' || c == '\r') c = '?';
    line(0, "# zokdump of " + name + ": " + std::to_string(s.size) + " bytes");
    line(0, "# data: hex bytes in stored order, byte 0 first, its bit 7 shifted first");
    if (header.marker && s.word_read) {
        const std::string words = "marker 0x65, word " + hex(header.word) + " stored, " +
                                  hex(survey_.computed_word) + " computed";
        if (header.word == 0) {
            line(0, "integrity 0", "0x0000: " + words + ": check off");
        } else if (header.word == survey_.computed_word) {
            line(0, "integrity computed", "0x0000: " + words);
        } else {
            line(0, "integrity " + hex(header.word),
                 "0x0000: " + words + ": MISMATCH, the player refuses this file");
        }
    } else if (!header.marker) {
        line(0, "integrity none", "no integrity marker: the file starts with its tag");
    }
    const std::size_t tag_offset = header.marker ? 3 : 0;
    if (s.tag_read) line(0, "tag " + quoted(header.tag), hex(tag_offset));
    if (s.leading_read) {
        compressed_ = header.leading == COMPRESSED;
        line(0, compressed_ ? "body compressed" : "body uncompressed",
             hex(tag_offset + tag_size) + ": leading byte " + hex(header.leading, 2) +
                 (compressed_ ? ", scan data with an encoding byte" : ", plain scan data"));
    }
}

void Lister::finish(const ParseSummary& listed) {
    if (trailing_ != nullptr) trailing_->finish();
    trailing_.reset();
    if (listed.error) line(0, "# malformed at " + describe_error(*listed.error));
    flush();
}

void Lister::op(const Op& op, int indent) {
    const OpcodeInfo* info = opcode_info(op.code);
    if (info == nullptr) return;  // the byte at which a malformed file stops
    const std::string at = hex(op.offset);
    const std::string_view name = info->name;
    const std::string_view incomplete = op.complete ? "" : "incomplete";
    auto num = [&](std::size_t i) { return i < op.numbers.size() ? op.numbers[i] : Number{}; };
    // An opcode whose operands could not be read in full: the listing
    // names it and stops there.
    const bool single_byte = info->operands == Operands::tap_state ||
                             info->operands == Operands::step || info->operands == Operands::byte ||
                             info->operands == Operands::blocksize;
    if (!op.complete && (single_byte || (op.numbers.empty() && info->operands != Operands::none))) {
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
            code_.assign(name).append(" ").append(tap_state_name(op.byte));
            line(indent, code_, at);
            return;
        case Operands::step: {
            const int step = static_cast<std::int8_t>(op.byte);
            line(indent, std::string(name) + " " + std::to_string(step),
                 at + ": the next TDI moves by " + std::to_string(step) + " x pass index");
            return;
        }
        case Operands::byte:
            line(indent, std::string(name) + " " + std::to_string(op.byte),
                 op.byte >= 1 && op.byte <= 3 ? at : at + ": not 1 to 3, no effect");
            return;
        case Operands::number:
            code_.assign(name).append(" ").append(
                number_text(num(0), op.code == SETFLAGS || op.code == CLEARFLAGS ||
                                        (op.code == DELAY && (num(0).low16() & 0x8000u))));
            note_ = at;
            add_note(note_, number_note(op));
            add_note(note_, incomplete);
            line(indent, code_, note_);
            return;
        case Operands::pattern:
            pattern(op, indent);
            return;
        case Operands::blocksize:
            line(indent, std::string(name) + " " + number_text(num(0)),
                 join_notes({at, "the repeat body size in bytes", low16_note(num(0))}));
            return;
        case Operands::text: {
            std::string head(name);
            if (op.complete && !(num(0) == make_number(op.text.size())))
                head += " count " + number_text(num(0));
            line(indent, head + " " + quoted(op.text), join_notes({at, incomplete}));
            return;
        }
        case Operands::pairs: {
            std::string head(name);
            const std::size_t pairs = (op.numbers.size() - 1) / 2;
            if (!op.complete || !(num(0) == make_number(pairs)))
                head += " count " + number_text(num(0));
            for (std::size_t i = 0; i < pairs; ++i)
                head +=
                    " (" + number_text(num(1 + 2 * i)) + " " + number_text(num(2 + 2 * i)) + ")";
            line(indent, head, join_notes({at, incomplete}));
            return;
        }
        case Operands::scan:
        case Operands::repeat:
        case Operands::tryloop:
            return;  // these come as scan_begin and body_begin
    }
}

void Lister::pattern(const Op& op, int indent) {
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
    std::string note = join_notes({at, std::to_string(length.low16()) + "-bit " + role,
                                   low16_note(length), op.complete ? "" : "incomplete"});
    field(indent, head, op.pattern, false, note);
}

void Lister::scan_begin(const Op& op, int indent) {
    const Number length = op.numbers[0];
    const std::size_t n = data_bytes(length.low16());
    code_.assign(opcode_info(op.code)->name).append(" ").append(number_text(length));
    note_ = hex(op.offset);
    std::string size;
    append_decimal(size, length.low16());
    size.append(" bits in ");
    append_decimal(size, n);
    size.append(n == 1 ? " byte" : " bytes");
    add_note(note_, size);
    add_note(note_, low16_note(length));
    if (!complete(op)) add_note(note_, "incomplete");
    line(indent, code_, note_);
}

void Lister::scan_operand(const ScanOperand& operand, int indent) {
    const std::string_view oname = operand_name(operand.code);
    note_ = hex(operand.offset);
    if (operand.code == ENDDATA) {
        line(indent, oname, note_);
    } else if (!operand_has_data(operand.code)) {
        add_note(note_, "compare with the last DR scan's TDI");
        line(indent + 1, oname, note_);
    } else {
        add_note(note_, operand_role(operand.code));
        field(indent + 1, oname, operand.field, compressed_, note_);
    }
}

void Lister::body_begin(const Op& op, int indent) {
    const bool repeat = op.code == REPEAT;
    const bool whole = complete(op);
    const std::string name(opcode_info(op.code)->name);
    std::string head = name + " " + number_text(op.numbers[0]);
    if (!repeat && whole && !(op.numbers[1] == make_number(op.body_size)))
        head += " size " + number_text(op.numbers[1]);
    const std::uint16_t count = op.numbers[0].low16();
    std::string note =
        hex(op.offset) + ": " + std::to_string(count) +
        (repeat ? (count == 1 ? " pass" : " passes") : (count == 1 ? " try" : " tries"));
    if (whole)
        note += ", body " + hex(op.body_offset) + " to " + hex(op.body_offset + op.body_size - 1) +
                ", " + std::to_string(op.body_size) + " bytes";
    note = join_notes({note, low16_note(op.numbers[0]),
                       !repeat && op.numbers.size() > 1 ? low16_note(op.numbers[1]) : "",
                       whole ? "" : "incomplete"});
    line(indent, head + " {", note);
}

void Lister::body_raw(const Op&, std::span<const std::uint8_t> bytes, const std::string& reason,
                      int indent) {
    data_line(indent + 1, "bytes", bytes, {}, "never runs; not valid opcodes: " + reason);
}

void Lister::body_rest(const Op&, std::span<const std::uint8_t> bytes, FileOffset offset,
                       int indent) {
    trailing_bytes(indent + 1, bytes, offset, "the body's end, never read");
}

void Lister::body_end(const Op&, int indent) {
    line(indent, "}");
}

void Lister::pass_begin(const Op& repeat, std::size_t pass, int indent) {
    line(indent, "pass " + std::to_string(pass),
         "FILE_ESCAPE data of pass " + std::to_string(pass) + " of " +
             std::to_string(repeat.numbers[0].low16()));
}

void Lister::portion(const Portion& portion, const EscapeSite& site, int indent) {
    std::string what = site_label(site);
    if (site.prefix != 0)
        what += ", after its first " + std::to_string(site.prefix) +
                (site.prefix == 1 ? " byte" : " bytes");
    note_ = hex(portion.offset);
    add_note(note_, what);
    field(indent + 1, "data", portion.field, site.compressed, note_);
}

void Lister::trailing(std::span<const std::uint8_t> bytes, FileOffset offset) {
    if (trailing_ == nullptr) {
        const FileOffset count = survey_.summary.size - survey_.summary.trailing_offset;
        trailing_comment_ =
            hex(offset) + ": " + std::to_string(count) + " bytes after the end, never read";
        trailing_ =
            std::make_unique<DataLine>(*this, 0, "trailing", std::string_view{}, trailing_comment_);
    }
    trailing_->add(bytes);
}

// The listing from a second reading of what the survey read.
void list_again(ByteInput& in, const Survey& survey, std::string_view file_name, TextSink& sink,
                DumpOutcome& outcome) {
    outcome.computed_word = survey.computed_word;
    Lister lister(survey, file_name, sink);
    lister.begin();
    outcome.summary = parse_stream(in, lister);
    lister.finish(outcome.summary);
}

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string hex_data(std::span<const std::uint8_t> data) {
    return hex_text(data, SIZE_MAX, nullptr);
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

std::string list_program(std::span<const std::uint8_t> file, std::string_view file_name,
                         DumpOutcome* outcome) {
    ByteInput first(file);
    const Survey survey = survey_program(first);
    std::string text;
    StringSink sink(text);
    ByteInput second(file);
    DumpOutcome listed;
    list_again(second, survey, file_name, sink, listed);
    if (outcome != nullptr) *outcome = std::move(listed);
    return text;
}

DumpOutcome dump_program(std::FILE* in, std::string_view file_name, std::FILE* out) {
    DumpOutcome outcome;
    struct stat status {};
    const off_t start =
        ::fstat(::fileno(in), &status) == 0 && S_ISREG(status.st_mode) ? ::ftello(in) : -1;
    std::unique_ptr<std::FILE, CloseFile> scratch;
    if (start < 0) {
        scratch.reset(open_scratch_file());
        if (scratch == nullptr) {
            outcome.read_errno = errno;
            outcome.spool_failed = true;
            return outcome;
        }
    }
    Survey survey;
    {
        ByteInput first(in);
        first.copy_to(scratch.get());
        survey = survey_program(first);
        if (first.read_failed()) {
            outcome.read_errno = first.read_errno();
            return outcome;
        }
        if (first.copy_failed()) {
            outcome.read_errno = first.copy_errno();
            outcome.spool_failed = true;
            return outcome;
        }
    }
    std::FILE* again = scratch != nullptr ? scratch.get() : in;
    if ((scratch != nullptr && std::fflush(again) != 0) ||
        ::fseeko(again, scratch != nullptr ? 0 : start, SEEK_SET) != 0) {
        outcome.read_errno = errno != 0 ? errno : EIO;
        outcome.spool_failed = scratch != nullptr;
        return outcome;
    }
    ByteInput second(again);
    FileSink sink(out);
    try {
        list_again(second, survey, file_name, sink, outcome);
    } catch (const WriteStopped&) {
        outcome.write_errno = sink.error();
    }
    if (second.read_failed()) outcome.read_errno = second.read_errno();
    return outcome;
}

}  // namespace zok::format

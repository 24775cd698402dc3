// SPDX-License-Identifier: Apache-2.0
#include "zokdump/listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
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
// The most one token of data takes with the space before it: " XX*" and the
// digits of a 64-bit count.
constexpr std::size_t max_token_text = 4 + 20;

constexpr char hex_digits[] = "0123456789ABCDEF";

// One token of hex data at p, XX or XX*COUNT for a run; where it ends.
char* put_token(char* p, std::uint8_t value, FileOffset count) {
    *p++ = hex_digits[value >> 4];
    *p++ = hex_digits[value & 0x0Fu];
    if (count == 1) return p;
    *p++ = '*';
    return std::to_chars(p, p + 20, count).ptr;
}

void append_token(std::string& out, std::uint8_t value, FileOffset count) {
    char text[max_token_text];
    out.append(text, put_token(text, value, count));
}

void append_decimal(std::string& text, std::uint64_t value) {
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void append_hex(std::string& text, std::uint64_t value, int digits = 4) {
    char buffer[max_hex_text];
    text.append(buffer, write_hex(buffer, value, digits));
}

// VALUE, or VALUE:WIDTH for a number stored in more bytes than it needs.
void append_number_text(std::string& text, const Number& n) {
    append_decimal(text, n.raw);
    if (is_minimal(n)) return;
    text.push_back(':');
    append_decimal(text, n.width);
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

// The runs of data in memory, one after the other.
template <typename Each>
void each_run(std::span<const std::uint8_t> data, Each&& each) {
    for (std::size_t i = 0; i < data.size();) {
        const std::size_t end = run_end(data, i);
        if (!each(Run{data[i], end - i})) return;
        i = end;
    }
}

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

// Whether a statement of `base` characters without its data, and data
// whose tokens take `joined` characters joined by spaces, fits on one line.
bool fits_on_one_line(std::size_t base, std::size_t joined) {
    return base + (joined == 0 ? 0 : 1 + joined) <= inline_data_limit;
}

// At most max_tokens tokens of data joined by spaces, appended to text;
// *more tells whether there were others.
void append_hex_text(std::string& text, std::span<const std::uint8_t> data, std::size_t max_tokens,
                     bool* more) {
    std::size_t tokens = 0;
    bool cut = false;
    each_run(data, [&](const Run& run) {
        run.each_token([&](std::uint8_t value, FileOffset count) {
            if (tokens == max_tokens) {
                cut = true;
                return;
            }
            if (tokens++ != 0) text.push_back(' ');
            append_token(text, value, count);
        });
        return !cut;
    });
    if (more != nullptr) *more = cut;
}

// Characters a string literal holds as they are: printable ASCII but the
// quote and the backslash.
constexpr auto literal_chars = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 0x20; c <= 0x7E; ++c)
        table[c] = c != '"' && c != '\\';
    return table;
}();

// A string literal for PRINT and COMMENT text and the tag, appended to out.
void append_quoted(std::string& out, std::span<const std::uint8_t> text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Printable characters as they are, as many as come in a row.
        std::size_t j = i;
        while (j < text.size() && literal_chars[text[j]])
            ++j;
        out.append(reinterpret_cast<const char*>(text.data()) + i, j - i);
        if (j == text.size()) break;
        const std::uint8_t c = text[j];
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\t') {
            out.append("\\t");
        } else {
            const char escape[4] = {'\\', 'x', hex_digits[c >> 4], hex_digits[c & 0x0Fu]};
            out.append(escape, sizeof escape);
        }
        i = j + 1;
    }
    out.push_back('"');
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

// The listing's text, every line written in place into one buffer that goes
// to the sink once whole lines fill it. A line's comment is put together
// note by note: "# 0x0042: first note; second note", the offset first when
// there is one.
class Text {
  public:
    explicit Text(TextSink& sink) : sink_(sink), buffer_(2 * flush_size) {}

    // Room for n more characters: where they go. done() takes them.
    char* room(std::size_t n) {
        if (size_ + n > buffer_.size()) grow(n);
        return buffer_.data() + size_;
    }
    void done(const char* end) { size_ = static_cast<std::size_t>(end - buffer_.data()); }

    void put(std::string_view s) {
        std::memcpy(room(s.size()), s.data(), s.size());
        size_ += s.size();
    }
    void put(char c) {
        *room(1) = c;
        ++size_;
    }
    void spaces(std::size_t n) {
        std::memset(room(n), ' ', n);
        size_ += n;
    }
    void put_hex(std::uint64_t value, int digits = 4) {
        done(write_hex(room(max_hex_text), value, digits));
    }
    void put_decimal(std::uint64_t value) {
        char* const p = room(20);
        done(std::to_chars(p, p + 20, value).ptr);
    }
    // VALUE, or VALUE:WIDTH for a number stored in more bytes than it needs.
    void put_number(const Number& n, bool in_hex = false) {
        if (in_hex)
            put_hex(n.raw);
        else
            put_decimal(n.raw);
        if (is_minimal(n)) return;
        put(':');
        put_decimal(n.width);
    }

    void begin_line(int indent) {
        line_start_ = size_;
        comment_ = Comment::none;
        spaces(static_cast<std::size_t>(indent) * 4);
    }
    void end_line() {
        put('\n');
        lines_done();
    }
    // A line of its own: indent, code, then the comment.
    void line(int indent, std::string_view code, std::string_view comment = {}) {
        begin_line(indent);
        put(code);
        note(comment);
        end_line();
    }
    // After whole lines: the text goes out once there is enough of it.
    void lines_done() {
        if (size_ >= flush_size) flush();
    }
    void flush() {
        if (size_ != 0 && !sink_.write({buffer_.data(), size_})) throw WriteStopped{};
        size_ = 0;
    }

    // The comment's offset, before its notes.
    void offset(FileOffset at) {
        start_comment();
        put_hex(at);
        comment_ = Comment::offset;
    }
    // A note begins: the comment itself, or the separator from the last.
    void note() {
        if (comment_ == Comment::none)
            start_comment();
        else
            put(comment_ == Comment::offset ? std::string_view(": ") : std::string_view("; "));
        comment_ = Comment::notes;
    }
    void note(std::string_view text) {
        if (text.empty()) return;
        note();
        put(text);
    }

  private:
    [[gnu::noinline]] void grow(std::size_t n) {
        buffer_.resize(std::max(2 * buffer_.size(), size_ + n));
    }
    // From the comment column, or two spaces after a longer code.
    void start_comment() {
        const std::size_t length = size_ - line_start_;
        spaces(length < comment_column ? comment_column - length : 2);
        put("# ");
    }

    enum class Comment : std::uint8_t { none, offset, notes };

    TextSink& sink_;
    std::vector<char> buffer_;
    std::size_t size_ = 0;
    std::size_t line_start_ = 0;
    Comment comment_ = Comment::none;
};

// Data tokens on continuation lines, sixteen a line, each line one indent
// further in than its statement.
class TokenLines {
  public:
    explicit TokenLines(int indent) : lead_(static_cast<std::size_t>(indent + 1) * 4) {}

    // The most text the tokens of `bytes` bytes of data take.
    std::size_t most(std::size_t bytes) const {
        return bytes * 4 + (bytes / tokens_per_line + 2) * (lead_ + 1);
    }
    // The most one token takes.
    std::size_t most_for_token() const { return lead_ + max_token_text + 1; }

    char* put(char* p, std::uint8_t value, FileOffset count) {
        if (on_line_ == 0) {
            std::memset(p, ' ', lead_);
            p += lead_;
        } else {
            *p++ = ' ';
        }
        p = put_token(p, value, count);
        if (++on_line_ == tokens_per_line) {
            *p++ = '\n';
            on_line_ = 0;
        }
        return p;
    }
    char* put(char* p, const Run& run) {
        run.each_token([&](std::uint8_t value, FileOffset count) { p = put(p, value, count); });
        return p;
    }
    // The line break of a last line that is not full.
    char* finish(char* p) {
        if (on_line_ != 0) *p++ = '\n';
        on_line_ = 0;
        return p;
    }

  private:
    std::size_t lead_;
    std::size_t on_line_ = 0;
};

// The bytes after the end as one statement, "trailing DATA", when they come
// in pieces: only the runs that decide whether they fit on one line are
// held, so they may be of any length.
class TrailingLine {
  public:
    // The texts must outlive the statement.
    TrailingLine(Text& text, std::string_view comment) : text_(text), comment_(comment) {}

    void add(std::span<const std::uint8_t> data) {
        runs_.add(data, [this](const Run& run) { take(run); });
    }
    void finish();

  private:
    static constexpr std::string_view head_ = "trailing";

    void take(const Run& run);
    void wrap();
    void put(const Run& run) {
        run.each_token([this](std::uint8_t value, FileOffset count) {
            text_.done(lines_.put(text_.room(lines_.most_for_token()), value, count));
        });
        text_.lines_done();
    }

    Text& text_;
    std::string_view comment_;
    RunSplitter runs_;
    TokenLines lines_{0};
    // The runs so far, while the statement may fit on one line: at two
    // characters a token and more, never more than a few dozen.
    std::array<Run, 48> held_;
    std::size_t held_count_ = 0;
    std::size_t joined_ = 0;  // their text joined by spaces
    bool wrapped_ = false;
};

void TrailingLine::take(const Run& run) {
    if (wrapped_) {
        put(run);
        return;
    }
    held_[held_count_++] = run;
    joined_ += (joined_ == 0 ? 0 : 1) + run.text_length();
    if (!fits_on_one_line(head_.size(), joined_) || held_count_ == held_.size()) wrap();
}

void TrailingLine::wrap() {
    wrapped_ = true;
    text_.line(0, head_, comment_);
    for (std::size_t i = 0; i < held_count_; ++i)
        put(held_[i]);
    held_count_ = 0;
}

void TrailingLine::finish() {
    runs_.finish([this](const Run& run) { take(run); });
    if (!wrapped_ && !fits_on_one_line(head_.size(), joined_)) wrap();
    if (wrapped_) {
        text_.done(lines_.finish(text_.room(1)));
        text_.lines_done();
        return;
    }
    text_.begin_line(0);
    text_.put(head_);
    for (std::size_t i = 0; i < held_count_; ++i)
        held_[i].each_token([this](std::uint8_t value, FileOffset count) {
            char* p = text_.room(max_token_text);
            *p++ = ' ';
            text_.done(put_token(p, value, count));
        });
    text_.note(comment_);
    text_.end_line();
}

class Lister final : public ParseHandler {
  public:
    Lister(const Survey& survey, std::string_view file_name, TextSink& sink)
        : survey_(survey), name_(file_name), text_(sink) {}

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

  private:
    bool complete(const Op& op) const {
        return op.complete && !survey_.summary.is_incomplete(op.offset);
    }
    // A statement whose last part is data in memory, HEAD DATA TAIL, on one
    // line when it fits and otherwise with the data on continuation lines;
    // notes() writes the comment.
    template <typename Notes>
    void data_line(int indent, std::string_view head, std::span<const std::uint8_t> data,
                   std::string_view tail, Notes&& notes);
    // A data operand or portion: "ENC DATA", "stored(...)", "PREFIX escape";
    // notes() writes the comment's first notes, the field adds its own.
    template <typename Notes>
    void field(int indent, std::string_view head, const DataField& f, bool with_encoding,
               Notes&& notes);
    void pattern(const Op& op, int indent);
    void trailing_bytes(int indent, std::span<const std::uint8_t> bytes, FileOffset offset,
                        std::string_view what);
    // Notes for a number of which the player keeps the low 16 bits, and for
    // what the number of an opcode means to the player.
    void low16_note(const Number& n);
    void flag_names(std::uint32_t value);
    void number_notes(const Op& op);

    const Survey& survey_;
    std::string_view name_;
    Text text_;
    std::string code_;              // the head of a data statement
    std::string head_;              // a header or trailer pattern's head
    std::string scratch_;           // text quoted or decoded for a line
    std::string trailing_comment_;  // of the bytes after the end, while they come
    bool compressed_ = false;       // scan operands begin with an encoding byte
    std::unique_ptr<TrailingLine> trailing_;
};

template <typename Notes>
void Lister::data_line(int indent, std::string_view head, std::span<const std::uint8_t> data,
                       std::string_view tail, Notes&& notes) {
    const std::size_t base =
        static_cast<std::size_t>(indent) * 4 + head.size() + (tail.empty() ? 0 : 1 + tail.size());
    // The runs up to the line's limit tell whether it fits.
    std::size_t joined = 0;
    bool fits = fits_on_one_line(base, 0);
    each_run(data, [&](const Run& run) {
        joined += (joined == 0 ? 0 : 1) + run.text_length();
        fits = fits_on_one_line(base, joined);
        return fits;
    });
    text_.begin_line(indent);
    text_.put(head);
    if (fits) {
        char* p = text_.room(1 + joined);
        each_run(data, [&](const Run& run) {
            run.each_token([&](std::uint8_t value, FileOffset count) {
                *p++ = ' ';
                p = put_token(p, value, count);
            });
            return true;
        });
        text_.done(p);
        if (!tail.empty()) {
            text_.put(' ');
            text_.put(tail);
        }
        notes();
        text_.end_line();
        return;
    }
    notes();
    text_.end_line();
    TokenLines lines(indent);
    char* p = text_.room(lines.most(data.size()));
    each_run(data, [&](const Run& run) {
        p = lines.put(p, run);
        return true;
    });
    text_.done(lines.finish(p));
    if (tail.empty())
        text_.lines_done();
    else
        text_.line(indent + 1, tail);
}

template <typename Notes>
void Lister::field(int indent, std::string_view head, const DataField& f, bool with_encoding,
                   Notes&& notes) {
    if (f.escaped) {
        data_line(indent, head, f.data, "escape", [&] {
            notes();
            text_.note("FILE_ESCAPE: data per pass after the body");
        });
        return;
    }
    if (!with_encoding) {
        data_line(indent, head, f.data, {}, notes);
        return;
    }
    // Plain data is stored as it is after its encoding byte: always the
    // encoder's own form.
    const bool canonical = is_encoders_form(f.data, f.choice, f.stored);
    code_.assign(head).append(" ");
    if (canonical) {
        code_.append(encoding_name(f.choice.kind));
        if (f.choice.kind == Encoding::bit_map) {
            code_.append("(");
            append_hex(code_, f.choice.param, 2);
            code_.append(")");
        }
        if (f.choice.kind == Encoding::nibble) {
            code_.append("(");
            append_decimal(code_, f.choice.param);
            code_.append(")");
        }
        data_line(indent, code_, f.data, {}, [&] {
            notes();
            if (f.stored.size() == f.data.size() + 1) return;
            text_.note();
            text_.put_decimal(f.stored.size());
            text_.put(" bytes stored");
        });
        return;
    }
    // An encoding written in a way the encoder would not choose: the
    // stored bytes themselves, and what they decode to.
    bool more = false;
    scratch_.assign(encoding_name(f.choice.kind)).append(" data ");
    append_hex_text(scratch_, f.data, decoded_tokens, &more);
    if (more) scratch_.append(" ...");
    code_.append("stored(");
    data_line(indent, code_, f.stored, ")", [&] {
        notes();
        text_.note(scratch_);
    });
}

void Lister::trailing_bytes(int indent, std::span<const std::uint8_t> bytes, FileOffset offset,
                            std::string_view what) {
    if (bytes.empty()) return;
    data_line(indent, "trailing", bytes, {}, [&] {
        text_.offset(offset);
        text_.note();
        text_.put_decimal(bytes.size());
        text_.put(" bytes after ");
        text_.put(what);
    });
}

void Lister::low16_note(const Number& n) {
    if (n.raw <= 0xFFFF) return;
    text_.note();
    text_.put("low 16 bits: ");
    text_.put_decimal(n.low16());
}

void Lister::flag_names(std::uint32_t value) {
    static const struct {
        std::uint32_t bit;
        std::string_view name;
    } flags[] = {{0x0002, "cascade: scans stay in the shift state"},
                 {0x0008, "in-repeat"},
                 {0x0080, "pending SHL"},
                 {0x0100, "pending SHR"},
                 {0x0200, "USERCODE check"}};
    bool first = true;
    for (const auto& flag : flags) {
        if ((value & flag.bit) == 0) continue;
        if (first)
            text_.note();
        else
            text_.put(", ");
        text_.put(flag.name);
        first = false;
    }
}

void Lister::number_notes(const Op& op) {
    const Number n = op.numbers.empty() ? Number{} : op.numbers[0];
    switch (op.code) {
        case FREQUENCY:
            text_.note();
            text_.put_decimal(n.value());
            text_.put(" Hz");
            if (n.raw > 0xFFFFFFFFu) text_.put(" (bits above 31 dropped)");
            return;
        case DELAY: {
            const std::uint16_t v = n.low16();
            const bool ms = (v & 0x8000u) != 0;
            text_.note();
            text_.put_decimal(ms ? v & 0x7FFFu : v);
            text_.put(ms ? " ms" : " us");
            break;
        }
        case CLOCKS:
            text_.note();
            text_.put_decimal(n.low16());
            text_.put(" TCK cycles");
            break;
        case SCANSIZE:
            text_.note();
            text_.put("scan buffers of ");
            text_.put_decimal(n.low16());
            text_.put(" bits");
            break;
        case SETFLAGS:
        case CLEARFLAGS:
            flag_names(n.low16());
            break;
        default:
            break;
    }
    low16_note(n);
}

void Lister::begin() {
    const ParseSummary& s = survey_.summary;
    const Header& header = s.header;
    // The name goes into a comment: a line break in it would end the comment.
    std::string name(name_);
    for (char& c : name)
        if (c == '\n' || c == '\r') c = '?';
    text_.line(0, "# zokdump of " + name + ": " + std::to_string(s.size) + " bytes");
    text_.line(0, "# data: hex bytes in stored order, byte 0 first, its bit 7 shifted first");
    if (header.marker && s.word_read) {
        const std::string words = "marker 0x65, word " + hex(header.word) + " stored, " +
                                  hex(survey_.computed_word) + " computed";
        if (header.word == 0) {
            text_.line(0, "integrity 0", "0x0000: " + words + ": check off");
        } else if (header.word == survey_.computed_word) {
            text_.line(0, "integrity computed", "0x0000: " + words);
        } else {
            text_.line(0, "integrity " + hex(header.word),
                       "0x0000: " + words + ": MISMATCH, the player refuses this file");
        }
    } else if (!header.marker) {
        text_.line(0, "integrity none", "no integrity marker: the file starts with its tag");
    }
    const std::size_t tag_offset = header.marker ? 3 : 0;
    if (s.tag_read) text_.line(0, "tag " + quoted(header.tag), hex(tag_offset));
    if (s.leading_read) {
        compressed_ = header.leading == COMPRESSED;
        text_.line(0, compressed_ ? "body compressed" : "body uncompressed",
                   hex(tag_offset + tag_size) + ": leading byte " + hex(header.leading, 2) +
                       (compressed_ ? ", scan data with an encoding byte" : ", plain scan data"));
    }
}

void Lister::finish(const ParseSummary& listed) {
    if (trailing_ != nullptr) trailing_->finish();
    trailing_.reset();
    if (listed.error) text_.line(0, "# malformed at " + describe_error(*listed.error));
    text_.flush();
}

void Lister::op(const Op& op, int indent) {
    const OpcodeInfo* info = opcode_info(op.code);
    if (info == nullptr) return;  // the byte at which a malformed file stops
    auto num = [&](std::size_t i) { return i < op.numbers.size() ? op.numbers[i] : Number{}; };
    // An opcode whose operands could not be read in full: the listing
    // names it and stops there.
    const bool single_byte = info->operands == Operands::tap_state ||
                             info->operands == Operands::step || info->operands == Operands::byte ||
                             info->operands == Operands::blocksize;
    const bool cut_short =
        !op.complete && (single_byte || (op.numbers.empty() && info->operands != Operands::none));
    if (!cut_short) {
        if (info->operands == Operands::pattern) {
            pattern(op, indent);
            return;
        }
        // These come as scan_begin and body_begin.
        if (info->operands == Operands::scan || info->operands == Operands::repeat ||
            info->operands == Operands::tryloop)
            return;
    }
    text_.begin_line(indent);
    text_.put(info->name);
    if (cut_short) {
        text_.offset(op.offset);
        text_.note("incomplete");
        text_.end_line();
        return;
    }
    const std::string_view incomplete = op.complete ? "" : "incomplete";
    switch (info->operands) {
        case Operands::none:
            text_.offset(op.offset);
            if (op.code == ENDFILE) text_.note("end of the body");
            if (op.code == ENDBLOCK)
                text_.note(indent == 0 ? "ends the body as ENDFILE does" : "end of the body");
            if (op.code == NOP_05 || op.code == NOP_0A) text_.note("no operation");
            if (op.code == UCODECHECK) text_.note("the next compare tests a USERCODE");
            break;
        case Operands::tap_state:
            text_.put(' ');
            text_.put(tap_state_name(op.byte));
            text_.offset(op.offset);
            break;
        case Operands::step: {
            const std::string step = std::to_string(static_cast<std::int8_t>(op.byte));
            text_.put(' ');
            text_.put(step);
            text_.offset(op.offset);
            text_.note();
            text_.put("the next TDI moves by ");
            text_.put(step);
            text_.put(" x pass index");
            break;
        }
        case Operands::byte:
            text_.put(' ');
            text_.put_decimal(op.byte);
            text_.offset(op.offset);
            if (op.byte < 1 || op.byte > 3) text_.note("not 1 to 3, no effect");
            break;
        case Operands::number:
            text_.put(' ');
            text_.put_number(num(0), op.code == SETFLAGS || op.code == CLEARFLAGS ||
                                         (op.code == DELAY && (num(0).low16() & 0x8000u)));
            text_.offset(op.offset);
            number_notes(op);
            text_.note(incomplete);
            break;
        case Operands::blocksize:
            text_.put(' ');
            text_.put_number(num(0));
            text_.offset(op.offset);
            text_.note("the repeat body size in bytes");
            low16_note(num(0));
            break;
        case Operands::text:
            if (op.complete && !(num(0) == make_number(op.text.size()))) {
                text_.put(" count ");
                text_.put_number(num(0));
            }
            text_.put(' ');
            scratch_.clear();
            append_quoted(scratch_, op.text);
            text_.put(scratch_);
            text_.offset(op.offset);
            text_.note(incomplete);
            break;
        case Operands::pairs: {
            const std::size_t pairs = (op.numbers.size() - 1) / 2;
            if (!op.complete || !(num(0) == make_number(pairs))) {
                text_.put(" count ");
                text_.put_number(num(0));
            }
            for (std::size_t i = 0; i < pairs; ++i) {
                text_.put(" (");
                text_.put_number(num(1 + 2 * i));
                text_.put(' ');
                text_.put_number(num(2 + 2 * i));
                text_.put(')');
            }
            text_.offset(op.offset);
            text_.note(incomplete);
            break;
        }
        case Operands::pattern:
        case Operands::scan:
        case Operands::repeat:
        case Operands::tryloop:
            break;  // above
    }
    text_.end_line();
}

void Lister::pattern(const Op& op, int indent) {
    const Number length = op.numbers[0];
    head_.assign(opcode_info(op.code)->name).append(" ");
    append_number_text(head_, length);
    static constexpr std::string_view roles[] = {"header before IR data", "trailer after IR data",
                                                 "header before DR data", "trailer after DR data"};
    const std::string_view role = roles[op.code - HIR];
    if (length.low16() == 0) {
        text_.begin_line(indent);
        text_.put(head_);
        text_.offset(op.offset);
        text_.note();
        text_.put("no ");
        text_.put(role.substr(0, role.find(' ')));
        low16_note(length);
        text_.end_line();
        return;
    }
    if (op.byte != TDI) {
        head_.append(" code ");
        append_hex(head_, op.byte, 2);
    }
    field(indent, head_, op.pattern, false, [&] {
        text_.offset(op.offset);
        text_.note();
        text_.put_decimal(length.low16());
        text_.put("-bit ");
        text_.put(role);
        low16_note(length);
        if (!op.complete) text_.note("incomplete");
    });
}

void Lister::scan_begin(const Op& op, int indent) {
    const Number length = op.numbers[0];
    const std::size_t n = data_bytes(length.low16());
    text_.begin_line(indent);
    text_.put(opcode_info(op.code)->name);
    text_.put(' ');
    text_.put_number(length);
    text_.offset(op.offset);
    text_.note();
    text_.put_decimal(length.low16());
    text_.put(" bits in ");
    text_.put_decimal(n);
    text_.put(n == 1 ? " byte" : " bytes");
    low16_note(length);
    if (!complete(op)) text_.note("incomplete");
    text_.end_line();
}

void Lister::scan_operand(const ScanOperand& operand, int indent) {
    const std::string_view name = operand_name(operand.code);
    if (operand_has_data(operand.code)) {
        field(indent + 1, name, operand.field, compressed_, [&] {
            text_.offset(operand.offset);
            text_.note(operand_role(operand.code));
        });
        return;
    }
    const bool end = operand.code == ENDDATA;
    text_.begin_line(end ? indent : indent + 1);
    text_.put(name);
    text_.offset(operand.offset);
    if (!end) text_.note("compare with the last DR scan's TDI");
    text_.end_line();
}

void Lister::body_begin(const Op& op, int indent) {
    const bool repeat = op.code == REPEAT;
    const bool whole = complete(op);
    text_.begin_line(indent);
    text_.put(opcode_info(op.code)->name);
    text_.put(' ');
    text_.put_number(op.numbers[0]);
    if (!repeat && whole && !(op.numbers[1] == make_number(op.body_size))) {
        text_.put(" size ");
        text_.put_number(op.numbers[1]);
    }
    text_.put(" {");
    const std::uint16_t count = op.numbers[0].low16();
    text_.offset(op.offset);
    text_.note();
    text_.put_decimal(count);
    text_.put(repeat ? (count == 1 ? " pass" : " passes") : (count == 1 ? " try" : " tries"));
    if (whole) {
        text_.put(", body ");
        text_.put_hex(op.body_offset);
        text_.put(" to ");
        text_.put_hex(op.body_offset + op.body_size - 1);
        text_.put(", ");
        text_.put_decimal(op.body_size);
        text_.put(" bytes");
    }
    low16_note(op.numbers[0]);
    if (!repeat && op.numbers.size() > 1) low16_note(op.numbers[1]);
    if (!whole) text_.note("incomplete");
    text_.end_line();
}

void Lister::body_raw(const Op&, std::span<const std::uint8_t> bytes, const std::string& reason,
                      int indent) {
    data_line(indent + 1, "bytes", bytes, {}, [&] {
        text_.note("never runs; not valid opcodes: ");
        text_.put(reason);
    });
}

void Lister::body_rest(const Op&, std::span<const std::uint8_t> bytes, FileOffset offset,
                       int indent) {
    trailing_bytes(indent + 1, bytes, offset, "the body's end, never read");
}

void Lister::body_end(const Op&, int indent) {
    text_.line(indent, "}");
}

void Lister::pass_begin(const Op& repeat, std::size_t pass, int indent) {
    text_.begin_line(indent);
    text_.put("pass ");
    text_.put_decimal(pass);
    text_.note();
    text_.put("FILE_ESCAPE data of pass ");
    text_.put_decimal(pass);
    text_.put(" of ");
    text_.put_decimal(repeat.numbers[0].low16());
    text_.end_line();
}

void Lister::portion(const Portion& portion, const EscapeSite& site, int indent) {
    field(indent + 1, "data", portion.field, site.compressed, [&] {
        text_.offset(portion.offset);
        text_.note();
        text_.put(site_label(site));
        if (site.prefix == 0) return;
        text_.put(", after its first ");
        text_.put_decimal(site.prefix);
        text_.put(site.prefix == 1 ? " byte" : " bytes");
    });
}

void Lister::trailing(std::span<const std::uint8_t> bytes, FileOffset offset) {
    if (trailing_ == nullptr) {
        const FileOffset count = survey_.summary.size - survey_.summary.trailing_offset;
        trailing_comment_ =
            hex(offset) + ": " + std::to_string(count) + " bytes after the end, never read";
        trailing_ = std::make_unique<TrailingLine>(text_, trailing_comment_);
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
    std::string text;
    append_hex_text(text, data, SIZE_MAX, nullptr);
    return text;
}

std::string quoted(std::span<const std::uint8_t> text) {
    std::string out;
    append_quoted(out, text);
    return out;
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

// SPDX-License-Identifier: Apache-2.0
#include "zokasm/assembler.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/opcodes.h"
#include "zokasm/lexer.h"
#include "zokformat/byte_input.h"
#include "zokformat/crc.h"
#include "zokformat/parser.h"
#include "zokformat/program.h"
#include "zokformat/scratch_file.h"
#include "zokformat/table.h"
#include "zokformat/writer.h"

namespace zok::format {

namespace {

using Failure = AsmError;
using namespace std::string_view_literals;

// Output::wrote() hands the top-level bytes to the store once this many have gathered. hex_into()
// cuts long runs into pieces of this size, and assemble_file() copies the scratch file in blocks
// of it.
constexpr std::size_t flush_size = std::size_t{1} << 16;
// Bound for a repeat or try-loop body. Body sizes are compared as 16-bit values, so a body one
// byte longer could not match its own size number.
constexpr std::size_t body_limit = 0xFFFF;
// The bytes after a blocksize auto wait in memory until its repeat gives
// the size, since the number's width moves everything after it.
constexpr std::size_t pending_limit = std::size_t{1} << 20;

struct Place {
    unsigned line = 0;
    unsigned column = 0;
};

Place place(const Token& t) {
    return {t.line, t.column};
}

// Ends the pass: the exception unwinds to assemble_into(), which turns it into the result's error.
// Being noreturn, it lets checks stand in the middle of a function without an else or a dummy
// return.
[[noreturn]] void fail(Place at, const std::string& message) {
    throw Failure{at.line, at.column, message};
}

// The store cannot be written or read back.
struct StoreFailed {
    // An errno value, nonzero wherever FileStore throws it, because 0 in Attempt::store_errno
    // means that no storage error occurred.
    int error;
};

// The pass that looks for a line has found it.
struct MarkFound {};

// Where the file's bytes go as they are assembled; the integrity word is
// put in at the end, and the whole is read back for the check.
class ByteStore {
  public:
    virtual ~ByteStore() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    // Overwrites the two bytes at offsets 1 and 2, high byte first. assemble_into() calls it after
    // the last write and before read_back(), so the check reads the final word. The bytes at those
    // offsets must already have been written.
    virtual void set_word(std::uint16_t word) = 0;
    virtual std::unique_ptr<ByteInput> read_back() = 0;
};

class MemoryStore final : public ByteStore {
  public:
    // Holds a reference to the caller's buffer, which must outlive the store. In assemble() that
    // buffer is the result itself.
    explicit MemoryStore(Bytes& bytes) : bytes_(bytes) {}
    void write(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    void set_word(std::uint16_t word) override {
        bytes_[1] = static_cast<std::uint8_t>(word >> 8);
        bytes_[2] = static_cast<std::uint8_t>(word);
    }
    std::unique_ptr<ByteInput> read_back() override { return std::make_unique<ByteInput>(bytes_); }

  private:
    Bytes& bytes_;
};

// A scratch file: nothing reaches the real output before the check.
class FileStore final : public ByteStore {
  public:
    // The stream stays the caller's: nothing here closes it, and it must be open for both writing
    // and reading.
    explicit FileStore(std::FILE* file) : file_(file) {}
    void write(std::span<const std::uint8_t> bytes) override {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed();
    }
    void set_word(std::uint16_t word) override {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(word >> 8),
                                       static_cast<std::uint8_t>(word)};
        // The seek leaves the stream at offset 3, in the middle of the file, so no write() may
        // follow. read_back() goes back to the start by itself.
        if (::fseeko(file_, 1, SEEK_SET) != 0 || std::fwrite(bytes, 1, 2, file_) != 2) failed();
    }
    std::unique_ptr<ByteInput> read_back() override {
        // The C library wants a flush or a seek between writing and reading one stream. The flush
        // also brings out a late write error here, where it still counts as a storage failure.
        if (std::fflush(file_) != 0 || ::fseeko(file_, 0, SEEK_SET) != 0) failed();
        return std::make_unique<ByteInput>(file_);
    }

  private:
    // errno may still be 0 after a short write, and a 0 would later read as success, so EIO stands
    // in for it.
    [[noreturn]] static void failed() { throw StoreFailed{errno != 0 ? errno : EIO}; }
    std::FILE* file_;
};

// Keeps the statement that holds a given offset of the file: the last one
// that starts at or before it.
class MarkFinder {
  public:
    explicit MarkFinder(FileOffset offset) : offset_(offset) {}
    // Marks must come in ascending offset order. Looking for offset 10 with marks at 3, 8 and 12,
    // the first two are kept in turn, and 12 throws with 8 still in found_. Of two marks at one
    // offset the later wins. If the source ends without a throw, the last statement is the answer.
    void mark(FileOffset at, unsigned line, unsigned column) {
        if (at > offset_) throw MarkFound{};
        found_ = {line, column};
    }
    Place found() const { return found_; }

  private:
    FileOffset offset_;
    // The start of the source, reported when no mark was taken before the search ended, for
    // example when the source could not be rewound.
    Place found_{1, 1};
};

// Where a statement started, as an index into the bytes it went into.
struct Mark {
    std::size_t at;
    unsigned line, column;
};

// Bytes being assembled: the file's, written to the store as soon as
// nothing before them can change, or a repeat or try-loop body, held until
// its size is known.
struct Target {
    Bytes bytes;
    std::vector<Mark> marks;
    // Unbounded for the top-level target, whose size wrote() checks against the output limit
    // instead. Bodies set this together with construct and full, which make up the error when it
    // is passed.
    std::size_t limit = SIZE_MAX;
    Place construct;  // a body's repeat or tryloop
    const char* full = "";
};

// A blocksize auto whose number is not known yet.
struct Pending {
    Target* target;
    std::size_t at;  // where the number goes
    Place place;
};

// 1 GiB, 16 MiB, or a count of bytes.
std::string size_text(std::uint64_t bytes) {
    if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0)
        return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Collects the assembled bytes and moves the top-level ones on to the store. Code that appends to
// a Target calls wrote() afterwards, since limits, flushing and the wait for a blocksize auto are
// handled there. The checking pass gives a store and no finder, the locating pass a finder and no
// store; the bytes produced are the same in both, so offsets agree.
class Output {
  public:
    Output(ByteStore* store, MarkFinder* finder, std::uint64_t limit)
        : store_(store), finder_(finder), limit_(limit) {}

    std::uint64_t limit() const { return limit_; }
    // The statement being assembled, named when the output grows too large.
    void at(Place statement) { statement_ = statement; }

    Target& top() { return top_; }
    bool keeps_marks() const { return finder_ != nullptr; }
    // Must be called before the statement's bytes are appended, because it records the target's
    // current size as the start. Without a finder it does nothing, so the first pass spends no
    // memory on marks.
    void mark(Target& t, unsigned line, unsigned column) {
        if (finder_ != nullptr) t.marks.push_back({t.bytes.size(), line, column});
    }
    // After bytes went into t.
    void wrote(Target& t) {
        // Checked for bodies and top level alike, but after the append, so a body can be over its
        // bound for a moment before this throws.
        if (t.bytes.size() > t.limit) fail(t.construct, t.full);
        // Body bytes are not flushed or counted against the output limit here. Both happen once
        // append() has put them into the top-level target.
        if (&t != &top_) return;
        if (offset_ + t.bytes.size() > limit_)
            fail(statement_, "the program file would hold more than " + size_text(limit_) +
                                 ", the most zokasm writes");
        if (t.bytes.size() < flush_size) return;
        // A blocksize auto waiting in the top-level buffer will have its number inserted there, so
        // those bytes must not leave yet. The buffer may then grow past the usual 64 KiB, up to
        // pending_limit, after which the error names the blocksize rather than the current
        // statement. One waiting in a body does not hold back the top level.
        for (const Pending& p : pending_) {
            if (p.target != &top_) continue;
            if (top_.bytes.size() > pending_limit)
                fail(p.place,
                     "blocksize auto needs its repeat within 1 MiB of output; write the size");
            return;
        }
        flush();
    }
    // Records the current end of t as the place for the number, so the opcode and its subcode must
    // already be in t.
    void pend(Target& t, Place at) { pending_.push_back({&t, t.bytes.size(), at}); }
    const std::vector<Pending>& pending() const { return pending_; }
    // Every blocksize auto waiting gets `size`.
    void resolve(std::size_t size) {
        Bytes number;
        append_number(number, make_number(size));
        // From the last: the places of those before stay where they are.
        for (auto p = pending_.rbegin(); p != pending_.rend(); ++p) {
            Bytes& bytes = p->target->bytes;
            // Inserting moves everything after p->at, including the marks there. If blocksize auto
            // starts at index 10, its two bytes fill 10 and 11 and p->at is 12. With a one-byte
            // number, a statement marked at 12 moves to 13, hence the >= below, while the
            // blocksize's own mark stays at 10.
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(p->at), number.begin(),
                         number.end());
            for (Mark& m : p->target->marks)
                if (m.at >= p->at) m.at += number.size();
        }
        pending_.clear();
    }
    // A body's bytes at the end of t.
    void append(Target& t, const Target& body) {
        // The body's marks are relative to its own start. They are rebased on the size of t before
        // the body's bytes go in, so this loop has to precede the insert.
        for (const Mark& m : body.marks)
            t.marks.push_back({t.bytes.size() + m.at, m.line, m.column});
        t.bytes.insert(t.bytes.end(), body.bytes.begin(), body.bytes.end());
        wrote(t);
    }
    // Writes out the top-level buffer and empties it. The buffer may hold no waiting blocksize
    // auto when this runs: wrote() returns early in that case, and run() refuses one left over
    // before its final flush.
    void flush() {
        const std::size_t size = top_.bytes.size();
        // The checksum covers the file from offset 3 on. The first flush starts at offset 0 and
        // skips three bytes, and a later one, say from 65536, skips none. If the whole file has
        // three bytes or fewer, crc_ stays 0.
        if (offset_ + size > crc_start) {
            const auto skip =
                static_cast<std::size_t>(offset_ < crc_start ? crc_start - offset_ : 0);
            crc_ = crc16_update(crc_, std::span<const std::uint8_t>(top_.bytes).subspan(skip));
        }
        if (store_ != nullptr) store_->write(top_.bytes);
        const FileOffset base = offset_;
        offset_ += size;
        top_.bytes.clear();
        // Marks turn from buffer indexes into file offsets here. The finder may throw MarkFound
        // out of this loop, which ends the locating pass early. The list is empty when there is no
        // finder, so the pointer is not followed then.
        for (const Mark& m : top_.marks)
            finder_->mark(base + m.at, m.line, m.column);
        top_.marks.clear();
    }
    std::uint16_t crc() const { return crc_; }

  private:
    static constexpr FileOffset crc_start = 3;

    ByteStore* store_;
    MarkFinder* finder_;
    std::uint64_t limit_;
    Place statement_{1, 1};
    Target top_;
    std::vector<Pending> pending_;
    FileOffset offset_ = 0;
    std::uint16_t crc_ = 0;
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The value of every character as a hex digit, -1 for those that are not.
constexpr auto hex_values = [] {
    std::array<signed char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        int value = -1;
        if (c >= '0' && c <= '9') value = c - '0';
        if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
        table[static_cast<std::size_t>(c)] = static_cast<signed char>(value);
    }
    return table;
}();

int hex_digit(char c) {
    // The cast matters: where char is signed, a byte of 0x80 or more would otherwise give a
    // negative index.
    return hex_values[static_cast<unsigned char>(c)];
}

// Tells hex data from a keyword such as plain. Unlike hex_token(), it accepts an odd number of
// digits and does not raise an error.
bool is_hex_token(const Token& t) {
    return t.kind == Kind::word && !t.text.empty() &&
           std::all_of(t.text.begin(), t.text.end(), [](char c) { return hex_digit(c) >= 0; });
}

// What messages call the data of a scan operand: "tdi data".
const std::string& data_label(std::uint8_t code) {
    static const std::string labels[] = {"tdi data", "tdo data", "mask data", "rmask data"};
    switch (code) {
        case TDI:
            return labels[0];
        case TDO:
            return labels[1];
        case MASK:
            return labels[2];
        default:
            return labels[3];
    }
}

std::string plural(std::size_t n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

struct Scope {
    // Comes from the header's body line and decides how scan() reads operand data: with an
    // encoding byte, or as the bare bytes.
    bool compressed = false;
    bool repeat_body = false;  // FILE_ESCAPE is recognised here
    bool in_repeat = false;    // a repeat block runs (also in a try-loop inside it)
    bool in_tryloop = false;
};

// What one reading of the source made.
struct Assembled {
    // Set by a bytes statement, including one inside a scan, but not by bytes that come after the
    // ENDFILE or ENDBLOCK of a body.
    bool raw = false;   // raw bytes were used: the file is not checked
    bool seal = false;  // integrity computed
};

// A recursive-descent reader with one token of lookahead. run() reads the header, then
// statements() loops over the source and hands each opcode to statement(), which appends its bytes
// to the given Target. repeat() and tryloop() call statements() again with a Target of their own,
// because the size of a body has to be known before the bytes around it are final. Errors leave
// through fail(), and an Assembler serves for one pass.
class Assembler {
  public:
    // Reads the first token at once, so peek() is valid from the start. This may already raise a
    // source error, so construction belongs inside the caller's try block.
    Assembler(TextInput& in, Output& out) : lexer_(in), out_(out) { lexer_.next(token_); }

    Assembled run() {
        header();
        Target& top = out_.top();
        append_header(top.bytes, header_);
        out_.wrote(top);
        Scope scope;
        scope.compressed = compressed_;
        statements(top, scope, false);
        // Checked before the last flush, which would otherwise write a blocksize without its
        // number.
        if (!out_.pending().empty())
            fail(out_.pending().front().place, "blocksize auto has no repeat after it");
        out_.flush();
        return done_;
    }

  private:
    // Tokens.
    const Token& peek() const { return token_; }
    // Refills the same token_, so a reference got from peek() shows the new token afterwards.
    // Callers copy the Place, and whatever text they still need, before they skip.
    void skip() { lexer_.next(token_); }
    // Moves the token out before reading the next one, so the result stays valid however far the
    // lexer goes on.
    Token take() {
        Token t = std::move(token_);
        lexer_.next(token_);
        return t;
    }
    bool peek_word(std::string_view word) const {
        return token_.kind == Kind::word && equals_ignoring_case(token_.text, word);
    }
    bool peek_punct(char c) const { return token_.kind == Kind::punct && token_.text[0] == c; }
    static std::string shown(const Token& t) {
        if (t.kind == Kind::end) return "the end of the source";
        if (t.kind == Kind::string) return "a string";
        return "'" + t.text + "'";
    }
    void expect_punct(char c) {
        if (!peek_punct(c))
            fail(place(peek()), std::string("expected '") + c + "', found " + shown(peek()));
        skip();
    }
    std::string word(const char* what) {
        if (peek().kind != Kind::word)
            fail(place(peek()), std::string("expected ") + what + ", found " + shown(peek()));
        return lower(take().text);
    }

    // Reads decimal, or hex after 0x, and refuses anything above max. A bare 0x is too short to
    // count as a prefix, and it fails because x is no digit. In decimal, 12a fails since the digit
    // 10 is not below the base.
    std::uint64_t integer(const Token& t, std::uint64_t max, const char* what) {
        std::string_view text = t.text;
        if (t.kind != Kind::word || text.empty())
            fail(place(t), std::string("expected ") + what + ", found " + shown(t));
        unsigned base = 10;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            text.remove_prefix(2);
        }
        std::uint64_t value = 0;
        for (char c : text) {
            const int d = hex_digit(c);
            if (d < 0 || static_cast<unsigned>(d) >= base)
                fail(place(t), std::string("expected ") + what + ", found " + shown(t));
            value = value * base + static_cast<unsigned>(d);
            // Testing after each digit also rules out wraparound. The largest max used is 2^60 -
            // 1, and 16 times that plus 15 is 2^64 - 1, which still fits.
            if (value > max) fail(place(t), std::string(what) + " " + t.text + " is too large");
        }
        return value;
    }

    // VALUE or VALUE:WIDTH.
    Number number(const char* what) {
        const Token t = take();
        const std::uint64_t raw = integer(t, (std::uint64_t{1} << 35) - 1, what);
        Number n = make_number(raw);
        if (peek_punct(':')) {
            skip();
            const Token w = take();
            n.width = static_cast<unsigned>(integer(w, 5, "a width of 1 to 5 bytes"));
            if (!number_fits(raw, n.width))
                fail(place(w), t.text + " does not fit in " + plural(n.width, "byte"));
        }
        return n;
    }

    std::uint8_t byte_value(const char* what) {
        return static_cast<std::uint8_t>(integer(take(), 255, what));
    }

    // Hex bytes, each token an even number of digits, XX*COUNT for runs,
    // up to the first token that is not hex. Each token's bytes go to
    // put(bytes, at); a run's further copies to put_run(byte, count, at).
    // With `bulk`, the plain words after a token go straight to *bulk, up
    // to `room()` bytes, as if put had appended them.
    template <typename Put, typename PutRun, typename Room>
    void hex_tokens(Put&& put, PutRun&& put_run, Bytes* bulk, Room&& room) {
        // For each hex word, put() gets its bytes first, then the lexer may add the following
        // plain words in bulk, and then the next token is read. The Place is copied beforehand
        // because skip() replaces the token it came from.
        while (hex_token()) {
            const Place at = place(peek());
            put(digits_, at);
            if (bulk != nullptr) lexer_.hex_words(*bulk, room());
            skip();
            if (peek_punct('*')) {
                skip();
                const Token count_token = take();
                // A run is written a piece at a time, so its length costs no
                // memory; it is bounded as the whole output is.
                const FileOffset count =
                    integer(count_token, ~std::uint64_t{0} >> 4, "a repeat count");
                if (count > out_.limit())
                    fail(place(count_token), "a run of " + count_token.text +
                                                 " bytes is more than a program file zokasm "
                                                 "writes may hold (" +
                                                 size_text(out_.limit()) + ")");
                if (count == 0) fail(place(count_token), "a run of 0 bytes");
                // put() has already written the last byte once, so one copy fewer is left. A0B1*3
                // gives A0 B1 and then two more B1: the run repeats the last byte, not the whole
                // token. digits_ still holds that token, since only hex_token() changes it.
                put_run(digits_.back(), count - 1, at);
            }
        }
    }

    // True when the next token is all hex digits; its bytes are in digits_.
    bool hex_token() {
        // Goes through the word in pairs of digits. For tag it stops at the t and returns false,
        // so a keyword ends the data quietly. For abc the pairs and the odd last digit are all
        // hex, which is an error rather than the end of the data. After false, digits_ may hold
        // part of a word and must not be used.
        const Token& t = peek();
        if (t.kind != Kind::word || t.text.empty()) return false;
        digits_.clear();
        const std::size_t size = t.text.size();
        for (std::size_t i = 0; i + 1 < size; i += 2) {
            const int high = hex_digit(t.text[i]), low = hex_digit(t.text[i + 1]);
            // A non-digit is -1, and or-ing it with anything leaves the sign bit set, so one test
            // covers both digits.
            if ((high | low) < 0) return false;
            digits_.push_back(static_cast<std::uint8_t>(high << 4 | low));
        }
        if (size % 2 == 0) return true;
        if (hex_digit(t.text[size - 1]) < 0) return false;
        fail(place(t), "hex data needs two digits per byte: '" + t.text + "'");
    }

    // Hex data of at most max bytes into data; more is an error.
    void hex_data(Bytes& data, std::size_t max, const std::string& what) {
        data.clear();
        auto check = [&](Place at) {
            if (data.size() > max) fail(at, what + " has more than " + plural(max, "byte"));
        };
        hex_tokens(
            [&](const Bytes& bytes, Place at) {
                data.insert(data.end(), bytes.begin(), bytes.end());
                check(at);
            },
            [&](std::uint8_t byte, FileOffset count, Place at) {
                // Capped at one more than max: enough for check() to fail, without allocating what
                // the source asks for. With max 4, FF*1000000 adds one byte and then five, and 6 >
                // 4 is reported.
                data.insert(data.end(),
                            static_cast<std::size_t>(std::min<FileOffset>(count, max + 1)), byte);
                check(at);
            },
            &data, [&] { return max - data.size(); });
    }

    // Hex data straight into t, however much of it there is.
    void hex_into(Target& t) {
        hex_tokens(
            [&](const Bytes& bytes, Place) {
                t.bytes.insert(t.bytes.end(), bytes.begin(), bytes.end());
                out_.wrote(t);
            },
            [&](std::uint8_t byte, FileOffset count, Place) {
                // wrote() after each piece lets the top level flush and a body hit its bound, so
                // at most one piece is added between checks.
                while (count != 0) {
                    const auto piece =
                        static_cast<std::size_t>(std::min<FileOffset>(count, flush_size));
                    t.bytes.insert(t.bytes.end(), piece, byte);
                    out_.wrote(t);
                    count -= piece;
                }
            },
            &t.bytes,
            [&] {
                // No more at once than a flush or a body's bound would take.
                out_.wrote(t);
                return std::size_t{1} << 14;
            });
        // Bytes the lexer added in bulk after the last room() call have not been through wrote()
        // yet.
        out_.wrote(t);
    }

    // Reads the optional header lines in their fixed order: integrity, tag, body. The body line
    // ends the header, and so does any word that belongs to none of them, which is left for
    // statements(). A source without a body line gets no leading byte, and statements() then
    // refuses opcodes, so just raw bytes can follow.
    void header() {
        bool integrity = false, tag = false;
        header_.marker = false;
        header_.has_tag = false;
        header_.has_leading = false;
        for (;;) {
            const Place at = place(peek());
            if (peek_word("integrity"sv)) {
                if (integrity || tag) fail(at, "integrity comes once, first");
                skip();
                integrity = true;
                if (peek_word("none"sv)) {
                    skip();
                } else if (peek_word("computed"sv)) {
                    skip();
                    // The marker makes room for the word. Its value is filled in through
                    // set_word() after the whole output has been assembled, because the checksum
                    // covers bytes that do not exist yet.
                    header_.marker = true;
                    done_.seal = true;
                } else {
                    header_.marker = true;
                    header_.word = static_cast<std::uint16_t>(
                        integer(take(), 0xFFFF, "computed, none or a 16-bit integrity word"));
                }
            } else if (peek_word("tag"sv)) {
                if (tag) fail(at, "tag comes once, after integrity");
                skip();
                tag = true;
                const Token s = take();
                if (s.kind != Kind::string ||
                    std::find(supported_tags.begin(), supported_tags.end(), s.text) ==
                        supported_tags.end())
                    fail(place(s),
                         "the tag is one of \"__ZOK2.0\" \"__ZOK3.0\" \"____12.0\" "
                         "\"____12.1\"; write another with bytes");
                std::copy(s.text.begin(), s.text.end(), header_.tag.begin());
                header_.has_tag = true;
            } else if (peek_word("body"sv)) {
                skip();
                const std::string form = word("compressed or uncompressed");
                if (form != "compressed" && form != "uncompressed")
                    fail(place(peek()), "body is compressed or uncompressed");
                header_.has_leading = true;
                header_.leading = form == "compressed" ? COMPRESSED : UNCOMPRESSED;
                compressed_ = form == "compressed";
                return;
            } else {
                return;
            }
        }
    }

    // Statements up to '}' (in a body) or the end of the source, into t.
    // Bytes after the ENDFILE or ENDBLOCK that ends the body come with
    // trailing.
    void statements(Target& t, const Scope& scope, bool in_body) {
        const char* ender = nullptr;
        for (;;) {
            const Token& next = peek();
            const Place at = place(next);
            // Keeps the place for the output limit error, which is raised in wrote() where no
            // token is at hand.
            out_.at(at);
            if (next.kind == Kind::end) {
                if (in_body) fail(at, "a body is missing its closing '}'");
                return;
            }
            if (peek_punct('}')) {
                if (!in_body) fail(at, "'}' without a body to close");
                // The brace is left unread. The caller that opened the body takes it with
                // expect_punct().
                return;
            }
            if (next.kind != Kind::word) fail(at, "expected a statement, found " + shown(next));
            const std::string& name = next.text;
            // Most statements are opcodes; the other words are looked at
            // only when the name is none.
            const OpcodeInfo* info = opcode_by_name(name);
            if (info == nullptr) {
                const bool is_bytes = equals_ignoring_case(name, "bytes"sv);
                // After the end of the body, bytes means the same as trailing. Neither sets raw
                // there, so the finished file still goes through the check.
                if (equals_ignoring_case(name, "trailing"sv) || (is_bytes && ender != nullptr)) {
                    if (ender == nullptr)
                        fail(at,
                             "trailing bytes come after the endfile or endblock that ends the "
                             "body");
                    skip();
                    hex_into(t);
                    continue;
                }
                if (ender != nullptr) nothing_after(at, ender);
                if (is_bytes) {
                    out_.mark(t, at.line, at.column);
                    skip();
                    hex_into(t);
                    // Raw bytes may make a file malformed on purpose, so they switch off the check
                    // for the whole file.
                    done_.raw = true;
                    continue;
                }
                for (const char* header : {"integrity", "tag", "body"})
                    if (equals_ignoring_case(name, header))
                        fail(at, std::string(header) +
                                     " belongs to the header, before the first opcode");
                fail(at, "unknown statement '" + next.text + "'");
            }
            if (ender != nullptr) nothing_after(at, ender);
            if (!header_.has_leading)
                fail(at, "body compressed or body uncompressed comes before the first opcode");
            // One repeat block buffer and one try-loop buffer: the player
            // cannot nest a construct in one of its own kind.
            if (scope.in_repeat && (info->code == REPEAT || info->code == BLOCKSIZE))
                fail(at, std::string(info->name) +
                             " inside a repeat body: the player has one repeat block buffer");
            if (scope.in_tryloop && info->code == TRYLOOP)
                fail(at, "tryloop inside a try-loop body: the player has one try-loop buffer");
            skip();
            // Marked before statement() appends anything, so that the offset is that of the opcode
            // byte.
            out_.mark(t, at.line, at.column);
            statement(t, *info, scope, at);
            if (info->code == ENDFILE || info->code == ENDBLOCK)
                ender = info->code == ENDFILE ? "endfile" : "endblock";
        }
    }

    [[noreturn]] static void nothing_after(Place at, const char* ender) {
        fail(at,
             std::string("nothing after ") + ender + " is read; write bytes there with trailing");
    }

    // One opcode and its operands, into t.
    void statement(Target& t, const OpcodeInfo& info, const Scope& scope, Place at) {
        // The Op belongs to the current depth. repeat() and tryloop() raise depth_ while they read
        // their body, so the statements inside do not overwrite the numbers of the one around
        // them.
        Op& op = op_at(depth_);
        reset(op);
        op.code = info.code;
        switch (info.operands) {
            case Operands::none:
                break;
            case Operands::tap_state: {
                const Token& s = peek();
                if (s.kind != Kind::word || !tap_state_by_name(s.text, &op.byte))
                    fail(place(s),
                         "expected a TAP state: reset idle irpause drpause irshift drshift "
                         "drcapture");
                skip();
                break;
            }
            case Operands::step: {
                Token magnitude = take();
                const bool negative = magnitude.kind == Kind::word && magnitude.text.size() > 1 &&
                                      magnitude.text[0] == '-';
                if (negative) magnitude.text.erase(0, 1);
                const std::uint64_t v =
                    integer(magnitude, negative ? 128 : 255, "a step of -128 to 255");
                // Stores a negative step in two's complement: -1 becomes 255 and -128 becomes 128.
                // Values from 128 to 255 may also be written directly, so -56 and 200 give the
                // same byte.
                op.byte = static_cast<std::uint8_t>(negative ? 256 - v : v);
                break;
            }
            case Operands::byte:
                op.byte = byte_value("a byte value 0 to 255");
                break;
            case Operands::number:
                op.numbers.push_back(number("a number"));
                break;
            case Operands::pattern: {
                op.numbers.push_back(number("a length in bits"));
                const std::size_t n = data_bytes(op.numbers[0].low16());
                // A length of zero bits has no operand byte, data or terminator, so none of them
                // is read from the source. The low 16 bits decide, so a length of 65536 counts as
                // zero as well.
                if (op.numbers[0].low16() == 0) break;
                op.byte = TDI;
                op.terminator = ENDDATA;
                if (peek_word("code"sv)) {
                    skip();
                    op.byte = byte_value("an operand byte 0 to 255");
                }
                plain_field(op.pattern, n, scope, "the " + lower(info.name) + " pattern");
                // Remembers how many bytes the pattern takes and how many came before the escape.
                // repeat() asks each pass for the difference.
                if (op.pattern.escaped && sites_ != nullptr)
                    sites_->push_back({n, op.pattern.data.size(), false, op.code, 0, 0});
                break;
            }
            case Operands::scan:
                scan(t, op, info, scope);
                return;
            case Operands::blocksize:
                op.byte = BLOCKSIZE_SUBCODE;
                if (peek_word("auto"sv)) {
                    skip();
                    // The number goes in when the next repeat's body is known.
                    t.bytes.push_back(BLOCKSIZE);
                    t.bytes.push_back(BLOCKSIZE_SUBCODE);
                    out_.pend(t, at);
                    // The empty value says that the size is still open. The following repeat fills
                    // it in after resolving the number.
                    last_blocksize_ = Blocksize{{}, at.line};
                    out_.wrote(t);
                    return;
                }
                op.numbers.push_back(number("a repeat body size or auto"));
                last_blocksize_ = Blocksize{op.numbers[0].low16(), at.line};
                break;
            case Operands::repeat:
                repeat(t, op, scope, at);
                return;
            case Operands::text: {
                std::optional<Number> count;
                if (peek_word("count"sv)) {
                    skip();
                    count = number("a count");
                }
                const Token s = take();
                if (s.kind != Kind::string) fail(place(s), "expected the text as a string");
                if (s.text.size() > 0xFFFF) fail(place(s), "a text holds at most 65535 bytes");
                op.text.assign(s.text.begin(), s.text.end());
                // Only the low 16 bits of a given count have to agree, and the count is written as
                // given. A count of 65541 is thus accepted for a text of 5 bytes, since 65541 -
                // 65536 = 5.
                if (count && count->low16() != op.text.size())
                    fail(place(s), "the count's low 16 bits are " + std::to_string(count->low16()) +
                                       " but the text has " + plural(op.text.size(), "byte"));
                op.numbers.push_back(count ? *count : make_number(op.text.size()));
                break;
            }
            case Operands::tryloop:
                tryloop(t, op, scope, at);
                return;
            case Operands::pairs: {
                std::optional<Number> count;
                const Place pairs_at = place(peek());
                if (peek_word("count"sv)) {
                    skip();
                    count = number("a count");
                }
                // Holds the first slot for the count, which precedes the pairs in numbers but is
                // known only after they have been read.
                op.numbers.push_back(Number{});
                std::size_t pairs = 0;
                while (peek_punct('(')) {
                    skip();
                    op.numbers.push_back(number("a bit index"));
                    op.numbers.push_back(number("a bit index"));
                    expect_punct(')');
                    ++pairs;
                }
                if (count && count->low16() != pairs)
                    fail(pairs_at, "the count's low 16 bits are " + std::to_string(count->low16()) +
                                       " but " + plural(pairs, "pair") + " follow");
                if (pairs > 0xFFFF) fail(pairs_at, "at most 65535 pairs");
                op.numbers[0] = count ? *count : make_number(pairs);
                break;
            }
        }
        // Common end for the cases that just filled in op. Scan, blocksize auto, repeat and
        // tryloop have returned already, because they append bytes of their own at other moments.
        append_head(t.bytes, op);
        out_.wrote(t);
    }

    // Writes the opcode and length first, then one operand after another up to enddata. The
    // length, cut to its low 16 bits, fixes how many bytes each data operand must have. An unknown
    // word or the end of the source is an error, so the loop cannot run on.
    void scan(Target& t, Op& op, const OpcodeInfo& info, const Scope& scope) {
        op.numbers.push_back(number("a length in bits"));
        const std::size_t n = data_bytes(op.numbers[0].low16());
        append_head(t.bytes, op);
        out_.wrote(t);
        for (;;) {
            const Token& next = peek();
            const Place at = place(next);
            // Raw bytes may stand between operands and go out as they are. The word is tested
            // before operand_by_name(), which would have no use for it.
            if (peek_word("bytes"sv)) {
                skip();
                out_.mark(t, at.line, at.column);
                hex_into(t);
                done_.raw = true;
                continue;
            }
            ScanOperand& operand = operand_;
            operand.code = 0;
            reset(operand.field);
            if (next.kind != Kind::word || !operand_by_name(next.text, &operand.code))
                fail(at, "expected tdi, tdo, mask, rmask, tdo_reuse or enddata in the " +
                             lower(info.name) + ", found " + shown(next));
            skip();
            if (operand_has_data(operand.code)) {
                const std::string& what = data_label(operand.code);
                if (scope.compressed)
                    encoded_field(operand.field, n, scope, what);
                else
                    plain_field(operand.field, n, scope, what);
                if (operand.field.escaped && sites_ != nullptr)
                    sites_->push_back(
                        {n, operand.field.data.size(), scope.compressed, op.code, 0, operand.code});
            }
            // Reading the field put nothing into t, so the mark still falls on the operand's first
            // byte, while at points to its name in the source.
            out_.mark(t, at.line, at.column);
            append_operand(t.bytes, operand);
            out_.wrote(t);
            if (operand.code == ENDDATA) return;
        }
    }

    // Data without an encoding byte: an uncompressed operand, a header or
    // trailer pattern, a portion under an uncompressed block. In a repeat
    // body a 0x55 is FILE_ESCAPE to the player; `escape` writes one.
    void plain_field(DataField& f, std::size_t n, const Scope& scope, const std::string& what) {
        if (peek_word("plain"sv)) skip();
        const Place at = place(peek());
        // The field object is reused, so choice and escaped have to be cleared here. hex_data()
        // empties data, and stored is assigned anew below.
        f.choice = {};
        f.escaped = false;
        hex_data(f.data, n, what);
        if (peek_word("escape"sv)) {
            if (!scope.repeat_body)
                fail(place(peek()), "escape (FILE_ESCAPE) works only in a repeat body");
            // At least one byte must be left for the passes to supply. For a 4-byte operand, AA BB
            // escape stores AA BB 55, and each pass then gives the remaining 2 bytes.
            if (f.data.size() >= n)
                fail(place(peek()), "escape comes before the last byte of " + what + ": " +
                                        plural(n, "byte") + " in all");
            skip();
            f.escaped = true;
        } else if (f.data.size() != n) {
            fail(at, what + " has " + plural(f.data.size(), "byte") + "; it takes " +
                         plural(n, "byte"));
        }
        // Tested on data, before the escape byte is added to stored, so an escape written on
        // purpose does not trip it.
        if (scope.repeat_body &&
            std::find(f.data.begin(), f.data.end(), FILE_ESCAPE) != f.data.end())
            fail(at, what +
                         " holds a byte 0x55, which starts FILE_ESCAPE in a repeat body; "
                         "write the bytes from it on with escape");
        f.stored = f.data;
        if (f.escaped) f.stored.push_back(FILE_ESCAPE);
    }

    // stored(HEX): the bytes as given. No operand of n bytes is stored in
    // more than 6n + 130 (every byte a run of one with a five-byte count,
    // or the longest nibble pattern), so no more than that is kept to find
    // that it decodes from fewer.
    Bytes stored_bytes(std::size_t n) {
        const std::size_t keep = 6 * n + 130;
        Bytes stored;
        auto room = [&] { return keep - std::min(keep, stored.size()); };
        hex_tokens(
            [&](const Bytes& bytes, Place) {
                const std::size_t take = std::min(bytes.size(), room());
                stored.insert(stored.end(), bytes.begin(),
                              bytes.begin() + static_cast<std::ptrdiff_t>(take));
            },
            [&](std::uint8_t byte, FileOffset count, Place) {
                stored.insert(stored.end(),
                              static_cast<std::size_t>(std::min<FileOffset>(count, room())), byte);
            },
            &stored, room);
        return stored;
    }

    // A compressed operand: [encoding] HEX, stored(HEX), or escape.
    void encoded_field(DataField& f, std::size_t n, const Scope& scope, const std::string& what) {
        f.data.clear();
        f.stored.clear();
        f.choice = {};
        f.escaped = false;
        if (peek_word("escape"sv)) {
            if (!scope.repeat_body)
                fail(place(peek()), "escape (FILE_ESCAPE) works only in a repeat body");
            skip();
            // The escape takes the place of the encoding byte, so data stays empty. The site
            // recorded by scan() then has a prefix of 0, and each pass supplies the whole operand.
            f.escaped = true;
            f.stored.push_back(FILE_ESCAPE);
            return;
        }
        const Place at = place(peek());
        if (peek_word("stored"sv)) {
            skip();
            expect_punct('(');
            f.stored = stored_bytes(n);
            expect_punct(')');
            const SpanDecoded d = decode_span(f.stored, n, true);
            // The bytes must decode to exactly n bytes and leave nothing over. Decoding them also
            // recovers data and choice, so the field ends up filled as if it had been written in
            // another form.
            if (d.overrun || d.consumed != f.stored.size() || d.bad_number)
                fail(at, "stored(...) must be exactly one encoded operand of " + plural(n, "byte") +
                             (d.overrun ? ": it ends early" : "") +
                             (!d.overrun && d.consumed != f.stored.size()
                                  ? ": it decodes from the first " + plural(d.consumed, "byte")
                                  : ""));
            if (scope.repeat_body && f.stored[0] == FILE_ESCAPE)
                fail(at, "an encoding byte 0x55 is FILE_ESCAPE in a repeat body");
            f.data = d.decoded.data;
            f.choice = d.decoded.choice;
            return;
        }
        enum class Form { automatic, plain, zero_runs, one_runs, bit_map, nibble };
        static constexpr struct {
            std::string_view word;
            Form form;
        } forms[] = {{"auto", Form::automatic},     {"plain", Form::plain},
                     {"zeroruns", Form::zero_runs}, {"oneruns", Form::one_runs},
                     {"bitmap", Form::bit_map},     {"nibble", Form::nibble}};
        Form form = Form::automatic;
        // A word made of hex digits alone is data, not the name of a form. Any other unknown word
        // is left unread and ends the hex data at once, so for an operand with a length it is
        // reported as having 0 bytes.
        if (peek().kind == Kind::word && !is_hex_token(peek())) {
            for (const auto& named : forms) {
                if (equals_ignoring_case(peek().text, named.word)) {
                    form = named.form;
                    skip();
                    break;
                }
            }
        }
        std::optional<std::uint8_t> param;
        Place param_at = place(peek());
        if ((form == Form::bit_map || form == Form::nibble) && peek_punct('(')) {
            skip();
            param_at = place(peek());
            param = byte_value(form == Form::bit_map ? "a fill byte" : "a pattern length 3 to 254");
            expect_punct(')');
        }
        const Place data_at = place(peek());
        hex_data(f.data, n, what);
        if (f.data.size() != n)
            fail(data_at, what + " has " + plural(f.data.size(), "byte") + "; it takes " +
                              plural(n, "byte"));
        const bool avoid = scope.repeat_body;
        if (form == Form::automatic) {
            // In a repeat body the encoder is told to keep clear of the escape byte. The forms
            // named by hand below are checked for it here in the case of nibble.
            f.choice = encode_smallest_into(f.data, avoid, f.stored);
            return;
        }
        if (form == Form::plain) f.choice = {Encoding::plain, 0};
        if (form == Form::zero_runs) f.choice = {Encoding::zero_runs, 0};
        if (form == Form::one_runs) f.choice = {Encoding::one_runs, 0};
        if (form == Form::bit_map)
            f.choice = {Encoding::bit_map, param ? *param : best_fill(f.data)};
        if (form == Form::nibble) {
            if (param && (*param < 3 || *param == 0xFF))
                fail(param_at, "a nibble pattern has 3 to 254 nibbles");
            if (param && avoid && *param == FILE_ESCAPE)
                fail(param_at,
                     "nibble(85) has the encoding byte 0x55, FILE_ESCAPE in a repeat "
                     "body");
            // A length given by hand is taken as it is and proved by encode_into() below. Without
            // one, the shortest pattern that fits the data is looked for, and there may be none.
            const std::optional<std::uint8_t> period =
                param ? param : shortest_pattern(f.data, avoid);
            if (!period) fail(at, what + " repeats no pattern of 3 to 254 nibbles");
            f.choice = {Encoding::nibble, *period};
        }
        if (!encode_into(f.data, f.choice, f.stored))
            fail(at, what + " is not a repetition of a " + std::to_string(f.choice.param) +
                         "-nibble pattern followed by zeros");
    }

    // Writes the opcode and pass count, collects the body in a buffer of its own, settles the
    // blocksize, appends the body and then reads the data for the passes. op must stay untouched
    // throughout, since its pass count is needed again after the body.
    void repeat(Target& t, Op& op, const Scope& scope, Place at) {
        op.numbers.push_back(number("a pass count"));
        append_head(t.bytes, op);
        out_.wrote(t);
        expect_punct('{');
        Scope inner = scope;
        inner.repeat_body = inner.in_repeat = true;
        // Held apart from t because the size must go into a blocksize that comes earlier in the
        // output.
        Target body;
        body.limit = body_limit;
        body.construct = at;
        body.full = "a repeat body holds at most 65535 bytes";
        std::vector<EscapeSite> sites;
        // Escapes found in the body are collected in the local list. The outer pointer is put back
        // afterwards, so later statements do not write to a list that is gone.
        std::vector<EscapeSite>* const outer = sites_;
        sites_ = &sites;
        ++depth_;
        statements(body, inner, true);
        --depth_;
        sites_ = outer;
        expect_punct('}');
        // The body's size is known: the blocksize auto before it gets it,
        // and one given must match.
        const std::size_t size = body.bytes.size();
        if (!out_.pending().empty()) {
            // Done before the body is appended: with nothing waiting any more, append() can flush
            // the top level again instead of counting the body against pending_limit.
            out_.resolve(size);
            if (last_blocksize_ && !last_blocksize_->value)
                last_blocksize_->value = static_cast<std::uint16_t>(size);
        }
        // The last blocksize stays in force for later repeats. After one resolved to 10 bytes, a
        // second repeat with a 12-byte body and no new blocksize fails here. If the source has had
        // no blocksize yet, nothing is compared.
        if (last_blocksize_ && last_blocksize_->value && *last_blocksize_->value != size)
            fail(at, "the repeat body is " + plural(size, "byte") + " but the blocksize at line " +
                         std::to_string(last_blocksize_->line) + " gives " +
                         std::to_string(*last_blocksize_->value));
        out_.append(t, body);
        const std::uint16_t passes = op.numbers[0].low16();
        // The low 16 bits of the count are what matters, so a count of 65536 means 0 passes.
        // Without escapes the body is the same in each pass, and there is no pass data to read.
        if (sites.empty() || passes == 0) {
            if (peek_word("pass"sv))
                fail(place(peek()), sites.empty() ? "this repeat body has no escape: no pass data"
                                                  : "a repeat of 0 passes reads no pass data");
            return;
        }
        Scope under = scope;
        under.repeat_body = false;  // an escape is taken once per operand
        // Wider than the count: a 16-bit counter would wrap after pass 65535.
        for (std::uint32_t p = 1; p <= passes; ++p) {
            if (!peek_word("pass"sv))
                fail(place(peek()), "expected pass " + std::to_string(p) + " of " +
                                        std::to_string(passes) + ": every pass reads data for " +
                                        plural(sites.size(), "escape"));
            skip();
            const Token index = take();
            if (integer(index, 0xFFFF, "a pass number") != p)
                fail(place(index), "expected pass " + std::to_string(p));
            // The data follows the order in which the escapes stood in the body, as the list was
            // filled in reading order. It goes to t after the body, pass by pass.
            for (const EscapeSite& site : sites) {
                const Place d = place(peek());
                if (!peek_word("data"sv))
                    fail(d, "pass " + std::to_string(p) + " needs " +
                                plural(sites.size(), "data statement") + ", one per escape");
                skip();
                // Not zero for a plain field, because an escape is refused once the operand is
                // complete. For a compressed operand the prefix is 0 and this is the full length.
                const std::size_t rest = site.bytes - site.prefix;
                DataField& field = operand_.field;
                if (site.compressed)
                    encoded_field(field, rest, under, "pass data");
                else
                    plain_field(field, rest, under, "pass data");
                out_.mark(t, d.line, d.column);
                t.bytes.insert(t.bytes.end(), field.stored.begin(), field.stored.end());
                out_.wrote(t);
            }
        }
        // A leftover pass or data would otherwise come out as an unknown statement. Naming the
        // expected number of passes tells the user what is wrong.
        if (peek_word("pass"sv))
            fail(place(peek()), "the repeat has " + plural(passes, "pass") + "; this is one more");
        if (peek_word("data"sv))
            fail(place(peek()), "pass " + std::to_string(passes) + " has one data too many");
    }

    // Here the size is part of the opcode's own head, so nothing is appended to t before the body
    // has been read: first the number of tries and the size, then the body.
    void tryloop(Target& t, Op& op, const Scope& scope, Place at) {
        op.numbers.push_back(number("a number of tries"));
        std::optional<Number> given;
        if (peek_word("size"sv)) {
            skip();
            given = number("a body size");
        }
        expect_punct('{');
        Scope inner = scope;
        inner.repeat_body = false;  // the player reads the try-loop buffer there
        inner.in_tryloop = true;
        Target body;
        body.limit = body_limit;
        body.construct = at;
        body.full = "a try-loop body holds at most 65535 bytes";
        std::vector<EscapeSite>* const outer = sites_;
        // Turns off the collecting of escapes for the enclosing repeat. With repeat_body false,
        // escape is refused in this body anyway. A repeat inside it sets up its own list.
        sites_ = nullptr;
        const std::size_t waiting = out_.pending().size();
        ++depth_;
        statements(body, inner, true);
        --depth_;
        sites_ = outer;
        expect_punct('}');
        if (out_.pending().size() > waiting)
            fail(out_.pending().back().place,
                 "blocksize auto in a try-loop body needs its repeat in the same body");
        const std::size_t size = body.bytes.size();
        if (!given) {
            op.numbers.push_back(make_number(size));
        } else if (given->low16() != size) {
            fail(at, "the try-loop body is " + plural(size, "byte") +
                         " but its size's low 16 bits are " + std::to_string(given->low16()));
        } else {
            op.numbers.push_back(*given);
        }
        append_head(t.bytes, op);
        out_.wrote(t);
        out_.append(t, body);
    }

    // The last blocksize statement read: the size it gives, once known.
    struct Blocksize {
        std::optional<std::uint16_t> value;
        unsigned line = 0;
    };

    Lexer lexer_;
    Token token_;
    Output& out_;
    Header header_;
    bool compressed_ = false;
    Assembled done_;
    // Filled by hex_token() and read by hex_tokens(), and kept as a member so that its memory is
    // reused from token to token.
    Bytes digits_;
    std::vector<EscapeSite>* sites_ = nullptr;  // the escapes of the repeat body being read
    // One opcode per depth of bodies and one operand, kept from statement
    // to statement so that their buffers are reused.
    Op& op_at(int depth) {
        const auto at = static_cast<std::size_t>(depth);
        // The Ops live behind pointers, so growing the vector for a deeper body does not move the
        // Op that an outer repeat() or tryloop() still refers to.
        while (ops_.size() <= at)
            ops_.push_back(std::make_unique<Op>());
        return *ops_[at];
    }
    std::vector<std::unique_ptr<Op>> ops_;
    int depth_ = 0;
    ScanOperand operand_;
    std::optional<Blocksize> last_blocksize_;
};

// At most one of the two is set. With neither, the store holds the complete file.
struct Attempt {
    std::optional<AsmError> error;
    int store_errno = 0;
};

// Assembles the source into store; then, unless raw bytes were used, reads
// the bytes back as the player would and refuses a file it would find
// malformed, naming the statement that holds the faulty byte.
Attempt assemble_into(TextInput& source, ByteStore& store, std::uint64_t limit) {
    Attempt attempt;
    try {
        Output out(&store, nullptr, limit);
        Assembler assembler(source, out);
        const Assembled done = assembler.run();
        // Comes after run(), whose last flush completes the checksum, and before the check, which
        // would otherwise see the word from before it was computed.
        if (done.seal) store.set_word(out.crc());
        if (done.raw) return attempt;
        const std::unique_ptr<ByteInput> back = store.read_back();
        QuietHandler quiet;
        const ParseSummary parsed = parse_stream(*back, quiet);
        // Asked before the parse result is looked at, so that a failing disk is reported as a
        // storage error and not as a malformed file.
        if (back->read_failed()) throw StoreFailed{back->read_errno()};
        if (!parsed.error) return attempt;
        // A second reading of the source, writing nothing, finds the
        // statement at that offset.
        MarkFinder finder(parsed.error->offset);
        // Both passes read the same source and produce the same bytes, so the offset found in the
        // file fits the second pass too. MarkFound is its normal early end. Whatever else happens,
        // found() holds the best place so far.
        if (source.rewind()) {
            try {
                Output marks(nullptr, &finder, limit);
                Assembler again(source, marks);
                again.run();
            } catch (const MarkFound&) {
            } catch (const Failure&) {
            }
        }
        const Place at = finder.found();
        attempt.error = AsmError{at.line, at.column,
                                 "the file would be malformed at offset " +
                                     hex(parsed.error->offset) + ": " + parsed.error->reason};
    } catch (const Failure& failure) {
        attempt.error = failure;
    } catch (const StoreFailed& failed) {
        attempt.store_errno = failed.error;
    }
    return attempt;
}

}  // namespace

AsmResult assemble(std::string_view source, std::uint64_t output_limit) {
    AsmResult result;
    TextInput text(source);
    MemoryStore store(result.bytes);
    result.error = assemble_into(text, store, output_limit).error;
    // MemoryStore writes straight into the result, so a failure can leave part of a file there. It
    // is dropped so that an error comes with no bytes.
    if (result.error) result.bytes.clear();
    return result;
}

AsmOutcome assemble_file(std::FILE* source, std::FILE* out, const std::string& scratch_folder) {
    AsmOutcome outcome;
    TextInput text(source, scratch_folder);
    // Setting up the input may fail before anything has been read. That counts as a scratch
    // failure here, while an error after assembling counts as a read failure.
    if (text.error() != 0) {
        outcome.scratch_errno = text.error();
        return outcome;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> scratch(open_scratch_file(scratch_folder),
                                                                  std::fclose);
    if (scratch == nullptr) {
        outcome.scratch_errno = errno != 0 ? errno : EIO;
        return outcome;
    }
    FileStore store(scratch.get());
    const Attempt attempt = assemble_into(text, store, max_output);
    // Looked at before the assembler's own error: a source cut short by a read error can look like
    // a syntax error, and the read error is the real cause.
    if (text.error() != 0) {
        outcome.read_errno = text.error();
        return outcome;
    }
    outcome.error = attempt.error;
    outcome.scratch_errno = attempt.store_errno;
    if (outcome.error || outcome.scratch_errno != 0) return outcome;
    // Checked: now the bytes may go out.
    if (std::fflush(scratch.get()) != 0 || ::fseeko(scratch.get(), 0, SEEK_SET) != 0) {
        outcome.scratch_errno = errno != 0 ? errno : EIO;
        return outcome;
    }
    std::vector<char> block(flush_size);
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), scratch.get());
        // Zero bytes mean either the end of the file or an error, and only ferror() tells them
        // apart.
        if (got == 0) {
            if (std::ferror(scratch.get())) outcome.scratch_errno = errno != 0 ? errno : EIO;
            break;
        }
        // Failing here can leave part of the file in out, unlike the errors above, which leave it
        // untouched. out is neither flushed nor closed in this function, so the caller still has
        // to do that and watch for a late write error.
        if (std::fwrite(block.data(), 1, got, out) != got) {
            outcome.write_errno = errno != 0 ? errno : EIO;
            break;
        }
    }
    return outcome;
}

}  // namespace zok::format

#include "zokasm/assembler.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/opcodes.h"
#include "zokformat/parser.h"
#include "zokformat/program.h"
#include "zokformat/table.h"
#include "zokformat/writer.h"

namespace zok::format {

namespace {

struct Failure {
    unsigned line;
    unsigned column;
    std::string message;
};

enum class Kind { word, string, punct, end };

struct Token {
    Kind kind = Kind::end;
    std::string text;  // a string's bytes after its escapes
    unsigned line = 0;
    unsigned column = 0;
};

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<Token> lex(std::string_view src) {
    std::vector<Token> tokens;
    unsigned line = 1, column = 1;
    std::size_t i = 0;
    auto advance = [&] {
        if (src[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        ++i;
    };
    while (i < src.size()) {
        const char c = src[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            advance();
            continue;
        }
        if (c == '#') {
            while (i < src.size() && src[i] != '\n')
                advance();
            continue;
        }
        Token token;
        token.line = line;
        token.column = column;
        if (c == '"') {
            token.kind = Kind::string;
            advance();
            for (;;) {
                if (i >= src.size() || src[i] == '\n')
                    throw Failure{token.line, token.column, "string without its closing quote"};
                const char d = src[i];
                if (d == '"') {
                    advance();
                    break;
                }
                if (d != '\\') {
                    token.text += d;
                    advance();
                    continue;
                }
                const unsigned esc_line = line, esc_column = column;
                advance();
                const char e = i < src.size() ? src[i] : '\0';
                if (e == 'n' || e == 't' || e == 'r' || e == '"' || e == '\\' || e == '0') {
                    token.text += e == 'n'   ? '\n'
                                  : e == 't' ? '\t'
                                  : e == 'r' ? '\r'
                                  : e == '0' ? '\0'
                                             : e;
                    advance();
                } else if (e == 'x' && i + 2 < src.size() && hex_digit(src[i + 1]) >= 0 &&
                           hex_digit(src[i + 2]) >= 0) {
                    token.text +=
                        static_cast<char>(hex_digit(src[i + 1]) * 16 + hex_digit(src[i + 2]));
                    advance();
                    advance();
                    advance();
                } else {
                    throw Failure{
                        esc_line, esc_column,
                        "unknown escape in a string: use \\n \\t \\r \\0 \\\" \\\\ or \\xHH"};
                }
            }
        } else if (c == '{' || c == '}' || c == '(' || c == ')' || c == ':' || c == '*') {
            token.kind = Kind::punct;
            token.text = c;
            advance();
        } else if (is_word_char(c)) {
            token.kind = Kind::word;
            while (i < src.size() && is_word_char(src[i])) {
                token.text += src[i];
                advance();
            }
        } else {
            throw Failure{line, column, std::string("unexpected character '") + c + "'"};
        }
        tokens.push_back(std::move(token));
    }
    Token end;
    end.line = line;
    end.column = column;
    tokens.push_back(end);
    return tokens;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_hex_token(const Token& t) {
    return t.kind == Kind::word && !t.text.empty() &&
           std::all_of(t.text.begin(), t.text.end(), [](char c) { return hex_digit(c) >= 0; });
}

std::string plural(std::size_t n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

struct Scope {
    bool compressed = false;
    bool repeat_body = false;  // FILE_ESCAPE is recognised here
    bool in_repeat = false;    // a repeat block runs (also in a try-loop inside it)
    bool in_tryloop = false;
};

class Assembler {
  public:
    explicit Assembler(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    Bytes run() {
        header();
        Scope scope;
        scope.compressed = compressed_;
        statements(program_.body, program_.trailing, scope, false);
        resolve(program_.body);
        if (!pending_blocksize_.empty()) {
            const Op* op = pending_blocksize_.front();
            throw Failure{op->line, op->column, "blocksize auto has no repeat after it"};
        }
        std::vector<WriteMark> marks;
        Bytes bytes = write_program(program_, &marks);
        if (seal_) seal(bytes);
        if (!raw_) check(bytes, marks);
        return bytes;
    }

  private:
    // Tokens.
    const Token& peek(std::size_t ahead = 0) const {
        return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
    }
    const Token& take() {
        const Token& t = peek();
        if (pos_ < tokens_.size() - 1) ++pos_;
        return t;
    }
    bool peek_word(std::string_view word) const {
        return peek().kind == Kind::word && lower(peek().text) == word;
    }
    bool peek_punct(char c) const { return peek().kind == Kind::punct && peek().text[0] == c; }
    [[noreturn]] static void fail(const Token& t, const std::string& message) {
        throw Failure{t.line, t.column, message};
    }
    static std::string shown(const Token& t) {
        if (t.kind == Kind::end) return "the end of the source";
        if (t.kind == Kind::string) return "a string";
        return "'" + t.text + "'";
    }
    void expect_punct(char c) {
        if (!peek_punct(c))
            fail(peek(), std::string("expected '") + c + "', found " + shown(peek()));
        take();
    }
    std::string word(const char* what) {
        if (peek().kind != Kind::word)
            fail(peek(), std::string("expected ") + what + ", found " + shown(peek()));
        return lower(take().text);
    }

    std::uint64_t integer(const Token& t, std::uint64_t max, const char* what) {
        std::string_view text = t.text;
        if (t.kind != Kind::word || text.empty())
            fail(t, std::string("expected ") + what + ", found " + shown(t));
        unsigned base = 10;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            text.remove_prefix(2);
        }
        std::uint64_t value = 0;
        for (char c : text) {
            const int d = hex_digit(c);
            if (d < 0 || static_cast<unsigned>(d) >= base)
                fail(t, std::string("expected ") + what + ", found " + shown(t));
            value = value * base + static_cast<unsigned>(d);
            if (value > max) fail(t, std::string(what) + " " + t.text + " is too large");
        }
        return value;
    }

    // VALUE or VALUE:WIDTH.
    Number number(const char* what) {
        const Token& t = take();
        const std::uint64_t raw = integer(t, (std::uint64_t{1} << 35) - 1, what);
        Number n = make_number(raw);
        if (peek_punct(':')) {
            take();
            const Token& w = take();
            n.width = static_cast<unsigned>(integer(w, 5, "a width of 1 to 5 bytes"));
            if (!number_fits(raw, n.width))
                fail(w, t.text + " does not fit in " + plural(n.width, "byte"));
        }
        return n;
    }

    std::uint8_t byte_value(const char* what) {
        return static_cast<std::uint8_t>(integer(take(), 255, what));
    }

    // Hex bytes, each token an even number of digits, XX*COUNT for runs,
    // up to the first token that is not hex. More than max bytes is an error.
    Bytes hex_data(std::size_t max, const std::string& what) {
        Bytes data;
        while (is_hex_token(peek())) {
            const Token& t = take();
            if (t.text.size() % 2 != 0)
                fail(t, "hex data needs two digits per byte: '" + t.text + "'");
            for (std::size_t i = 0; i < t.text.size(); i += 2)
                data.push_back(static_cast<std::uint8_t>(hex_digit(t.text[i]) * 16 +
                                                         hex_digit(t.text[i + 1])));
            if (peek_punct('*')) {
                take();
                const Token& count_token = take();
                const std::uint64_t count = integer(count_token, 1u << 20, "a repeat count");
                if (count == 0) fail(count_token, "a run of 0 bytes");
                data.insert(data.end(), static_cast<std::size_t>(count - 1), data.back());
            }
            if (data.size() > max) fail(t, what + " has more than " + plural(max, "byte"));
        }
        return data;
    }

    void header() {
        bool integrity = false, tag = false;
        program_.header.marker = false;
        program_.header.has_tag = false;
        program_.header.has_leading = false;
        for (;;) {
            const Token& t = peek();
            if (peek_word("integrity")) {
                if (integrity || tag) fail(t, "integrity comes once, first");
                take();
                integrity = true;
                if (peek_word("none")) {
                    take();
                } else if (peek_word("computed")) {
                    take();
                    program_.header.marker = true;
                    seal_ = true;
                } else {
                    program_.header.marker = true;
                    program_.header.word = static_cast<std::uint16_t>(
                        integer(take(), 0xFFFF, "computed, none or a 16-bit integrity word"));
                }
            } else if (peek_word("tag")) {
                if (tag) fail(t, "tag comes once, after integrity");
                take();
                tag = true;
                const Token& s = take();
                if (s.kind != Kind::string ||
                    std::find(supported_tags.begin(), supported_tags.end(), s.text) ==
                        supported_tags.end())
                    fail(s,
                         "the tag is one of \"__ZOK2.0\" \"__ZOK3.0\" \"____12.0\" "
                         "\"____12.1\"; write another with bytes");
                std::copy(s.text.begin(), s.text.end(), program_.header.tag.begin());
                program_.header.has_tag = true;
            } else if (peek_word("body")) {
                take();
                const std::string form = word("compressed or uncompressed");
                if (form != "compressed" && form != "uncompressed")
                    fail(peek(), "body is compressed or uncompressed");
                program_.header.has_leading = true;
                program_.header.leading = form == "compressed" ? COMPRESSED : UNCOMPRESSED;
                compressed_ = form == "compressed";
                return;
            } else {
                return;
            }
        }
    }

    // Statements up to '}' (in a body) or the end of the source. Bytes after
    // the ENDFILE or ENDBLOCK that ends the body go to rest.
    void statements(std::vector<Op>& out, Bytes& rest, const Scope& scope, bool in_body) {
        const char* ender = nullptr;
        for (;;) {
            const Token& t = peek();
            if (t.kind == Kind::end) {
                if (in_body) fail(t, "a body is missing its closing '}'");
                return;
            }
            if (peek_punct('}')) {
                if (!in_body) fail(t, "'}' without a body to close");
                return;
            }
            if (t.kind != Kind::word) fail(t, "expected a statement, found " + shown(t));
            const std::string name = lower(t.text);
            if (name == "trailing" || (name == "bytes" && ender != nullptr)) {
                if (ender == nullptr)
                    fail(t, "trailing bytes come after the endfile or endblock that ends the body");
                take();
                const Bytes bytes = hex_data(SIZE_MAX, "trailing");
                rest.insert(rest.end(), bytes.begin(), bytes.end());
                continue;
            }
            if (ender != nullptr)
                fail(t, std::string("nothing after ") + ender +
                            " is read; write bytes there with trailing");
            if (name == "bytes") {
                Op op;
                op.raw = true;
                op.line = t.line;
                op.column = t.column;
                take();
                op.raw_bytes = hex_data(SIZE_MAX, "bytes");
                raw_ = true;
                out.push_back(std::move(op));
                continue;
            }
            if (name == "integrity" || name == "tag" || name == "body")
                fail(t, name + " belongs to the header, before the first opcode");
            const OpcodeInfo* info = opcode_by_name(name);
            if (info == nullptr) fail(t, "unknown statement '" + t.text + "'");
            if (!program_.header.has_leading)
                fail(t, "body compressed or body uncompressed comes before the first opcode");
            // One repeat block buffer and one try-loop buffer: the player
            // cannot nest a construct in one of its own kind.
            if (scope.in_repeat && (info->code == REPEAT || info->code == BLOCKSIZE))
                fail(t, name + " inside a repeat body: the player has one repeat block buffer");
            if (scope.in_tryloop && info->code == TRYLOOP)
                fail(t, "tryloop inside a try-loop body: the player has one try-loop buffer");
            take();
            Op op;
            op.code = info->code;
            op.line = t.line;
            op.column = t.column;
            operands(op, *info, scope);
            if (op.code == ENDFILE || op.code == ENDBLOCK)
                ender = op.code == ENDFILE ? "endfile" : "endblock";
            out.push_back(std::move(op));
        }
    }

    void operands(Op& op, const OpcodeInfo& info, const Scope& scope) {
        switch (info.operands) {
            case Operands::none:
                return;
            case Operands::tap_state: {
                const Token& t = peek();
                if (t.kind != Kind::word || !tap_state_by_name(t.text, &op.byte))
                    fail(t,
                         "expected a TAP state: reset idle irpause drpause irshift drshift "
                         "drcapture");
                take();
                return;
            }
            case Operands::step: {
                const Token& t = take();
                const bool negative = t.kind == Kind::word && t.text.size() > 1 && t.text[0] == '-';
                Token magnitude = t;
                if (negative) magnitude.text.erase(0, 1);
                const std::uint64_t v =
                    integer(magnitude, negative ? 128 : 255, "a step of -128 to 255");
                op.byte = static_cast<std::uint8_t>(negative ? 256 - v : v);
                return;
            }
            case Operands::byte:
                op.byte = byte_value("a byte value 0 to 255");
                return;
            case Operands::number:
                op.numbers.push_back(number("a number"));
                return;
            case Operands::pattern: {
                op.numbers.push_back(number("a length in bits"));
                const std::size_t n = data_bytes(op.numbers[0].low16());
                if (op.numbers[0].low16() == 0) return;
                op.byte = TDI;
                op.terminator = ENDDATA;
                if (peek_word("code")) {
                    take();
                    op.byte = byte_value("an operand byte 0 to 255");
                }
                op.pattern = plain_field(n, scope, "the " + lower(info.name) + " pattern");
                return;
            }
            case Operands::scan:
                scan(op, info, scope);
                return;
            case Operands::blocksize:
                op.byte = BLOCKSIZE_SUBCODE;
                if (peek_word("auto")) {
                    take();  // numbers stay empty until the next repeat sets them
                } else {
                    op.numbers.push_back(number("a repeat body size or auto"));
                }
                return;
            case Operands::repeat:
                repeat(op, scope);
                return;
            case Operands::text: {
                std::optional<Number> count;
                if (peek_word("count")) {
                    take();
                    count = number("a count");
                }
                const Token& t = take();
                if (t.kind != Kind::string) fail(t, "expected the text as a string");
                if (t.text.size() > 0xFFFF) fail(t, "a text holds at most 65535 bytes");
                op.text.assign(t.text.begin(), t.text.end());
                if (count && count->low16() != op.text.size())
                    fail(t, "the count's low 16 bits are " + std::to_string(count->low16()) +
                                " but the text has " + plural(op.text.size(), "byte"));
                op.numbers.push_back(count ? *count : make_number(op.text.size()));
                return;
            }
            case Operands::tryloop: {
                op.numbers.push_back(number("a number of tries"));
                if (peek_word("size")) {
                    take();
                    op.numbers.push_back(number("a body size"));
                }
                expect_punct('{');
                Scope inner = scope;
                inner.repeat_body = false;  // the player reads the try-loop buffer there
                inner.in_tryloop = true;
                statements(op.body, op.body_rest, inner, true);
                expect_punct('}');
                return;
            }
            case Operands::pairs: {
                std::optional<Number> count;
                const Token& at = peek();
                if (peek_word("count")) {
                    take();
                    count = number("a count");
                }
                op.numbers.push_back(Number{});
                std::size_t pairs = 0;
                while (peek_punct('(')) {
                    take();
                    op.numbers.push_back(number("a bit index"));
                    op.numbers.push_back(number("a bit index"));
                    expect_punct(')');
                    ++pairs;
                }
                if (count && count->low16() != pairs)
                    fail(at, "the count's low 16 bits are " + std::to_string(count->low16()) +
                                 " but " + plural(pairs, "pair") + " follow");
                if (pairs > 0xFFFF) fail(at, "at most 65535 pairs");
                op.numbers[0] = count ? *count : make_number(pairs);
                return;
            }
        }
    }

    void scan(Op& op, const OpcodeInfo& info, const Scope& scope) {
        op.numbers.push_back(number("a length in bits"));
        const std::size_t n = data_bytes(op.numbers[0].low16());
        for (;;) {
            const Token& t = peek();
            ScanOperand operand;
            operand.line = t.line;
            operand.column = t.column;
            if (peek_word("bytes")) {
                take();
                operand.raw = true;
                operand.field.stored = hex_data(SIZE_MAX, "bytes");
                raw_ = true;
                op.operands.push_back(std::move(operand));
                continue;
            }
            if (t.kind != Kind::word || !operand_by_name(t.text, &operand.code))
                fail(t, "expected tdi, tdo, mask, rmask, tdo_reuse or enddata in the " +
                            lower(info.name) + ", found " + shown(t));
            take();
            if (operand_has_data(operand.code)) {
                const std::string what = lower(operand_name(operand.code)) + " data";
                operand.field =
                    scope.compressed ? encoded_field(n, scope, what) : plain_field(n, scope, what);
            }
            const bool end = operand.code == ENDDATA;
            op.operands.push_back(std::move(operand));
            if (end) return;
        }
    }

    // Data without an encoding byte: an uncompressed operand, a header or
    // trailer pattern, a portion under an uncompressed block. In a repeat
    // body a 0x55 is FILE_ESCAPE to the player; `escape` writes one.
    DataField plain_field(std::size_t n, const Scope& scope, const std::string& what) {
        if (peek_word("plain")) take();
        const Token& at = peek();
        DataField f;
        f.data = hex_data(n, what);
        if (peek_word("escape")) {
            if (!scope.repeat_body)
                fail(peek(), "escape (FILE_ESCAPE) works only in a repeat body");
            if (f.data.size() >= n)
                fail(peek(), "escape comes before the last byte of " + what + ": " +
                                 plural(n, "byte") + " in all");
            take();
            f.escaped = true;
        } else if (f.data.size() != n) {
            fail(at, what + " has " + plural(f.data.size(), "byte") + "; it takes " +
                         plural(n, "byte"));
        }
        if (scope.repeat_body &&
            std::find(f.data.begin(), f.data.end(), FILE_ESCAPE) != f.data.end())
            fail(at, what +
                         " holds a byte 0x55, which starts FILE_ESCAPE in a repeat body; "
                         "write the bytes from it on with escape");
        f.stored = f.data;
        if (f.escaped) f.stored.push_back(FILE_ESCAPE);
        return f;
    }

    // A compressed operand: [encoding] HEX, stored(HEX), or escape.
    DataField encoded_field(std::size_t n, const Scope& scope, const std::string& what) {
        DataField f;
        if (peek_word("escape")) {
            if (!scope.repeat_body)
                fail(peek(), "escape (FILE_ESCAPE) works only in a repeat body");
            take();
            f.escaped = true;
            f.stored = {FILE_ESCAPE};
            return f;
        }
        const Token& at = peek();
        if (peek_word("stored")) {
            take();
            expect_punct('(');
            f.stored = hex_data(SIZE_MAX, "stored");
            expect_punct(')');
            const SpanDecoded d = decode_span(f.stored, n, true);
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
            return f;
        }
        std::string name = "auto";
        if (peek().kind == Kind::word && !is_hex_token(peek())) {
            const std::string w = lower(peek().text);
            if (w == "auto" || w == "plain" || w == "zeroruns" || w == "oneruns" || w == "bitmap" ||
                w == "nibble") {
                name = w;
                take();
            }
        }
        std::optional<std::uint8_t> param;
        Token param_at = peek();
        if ((name == "bitmap" || name == "nibble") && peek_punct('(')) {
            take();
            param_at = peek();
            param = byte_value(name == "bitmap" ? "a fill byte" : "a pattern length 3 to 254");
            expect_punct(')');
        }
        const Token& data_at = peek();
        f.data = hex_data(n, what);
        if (f.data.size() != n)
            fail(data_at, what + " has " + plural(f.data.size(), "byte") + "; it takes " +
                              plural(n, "byte"));
        const bool avoid = scope.repeat_body;
        if (name == "auto") {
            Encoded e = encode_smallest(f.data, avoid);
            f.choice = e.choice;
            f.stored = std::move(e.stored);
            return f;
        }
        if (name == "plain") f.choice = {Encoding::plain, 0};
        if (name == "zeroruns") f.choice = {Encoding::zero_runs, 0};
        if (name == "oneruns") f.choice = {Encoding::one_runs, 0};
        if (name == "bitmap") f.choice = {Encoding::bit_map, param ? *param : best_fill(f.data)};
        if (name == "nibble") {
            if (param && (*param < 3 || *param == 0xFF))
                fail(param_at, "a nibble pattern has 3 to 254 nibbles");
            if (param && avoid && *param == FILE_ESCAPE)
                fail(param_at,
                     "nibble(85) has the encoding byte 0x55, FILE_ESCAPE in a repeat "
                     "body");
            const std::optional<std::uint8_t> period =
                param ? param : shortest_pattern(f.data, avoid);
            if (!period) fail(at, what + " repeats no pattern of 3 to 254 nibbles");
            f.choice = {Encoding::nibble, *period};
        }
        std::optional<Bytes> stored = encode(f.data, f.choice);
        if (!stored)
            fail(at, what + " is not a repetition of a " + std::to_string(f.choice.param) +
                         "-nibble pattern followed by zeros");
        f.stored = std::move(*stored);
        return f;
    }

    void repeat(Op& op, const Scope& scope) {
        op.numbers.push_back(number("a pass count"));
        expect_punct('{');
        Scope inner = scope;
        inner.repeat_body = inner.in_repeat = true;
        statements(op.body, op.body_rest, inner, true);
        expect_punct('}');
        const std::vector<EscapeSite> sites = escape_sites(op, scope.compressed);
        const std::uint16_t passes = op.numbers[0].low16();
        if (sites.empty() || passes == 0) {
            if (peek_word("pass"))
                fail(peek(), sites.empty() ? "this repeat body has no escape: no pass data"
                                           : "a repeat of 0 passes reads no pass data");
            return;
        }
        Scope under = scope;
        under.repeat_body = false;  // an escape is taken once per operand
        for (std::uint16_t p = 1; p <= passes; ++p) {
            const Token& t = peek();
            if (!peek_word("pass"))
                fail(t, "expected pass " + std::to_string(p) + " of " + std::to_string(passes) +
                            ": every pass reads data for " + plural(sites.size(), "escape"));
            take();
            const Token& index = take();
            if (integer(index, 0xFFFF, "a pass number") != p)
                fail(index, "expected pass " + std::to_string(p));
            Pass pass;
            for (std::size_t s = 0; s < sites.size(); ++s) {
                const Token& d = peek();
                if (!peek_word("data"))
                    fail(d, "pass " + std::to_string(p) + " needs " +
                                plural(sites.size(), "data statement") + ", one per escape");
                take();
                Portion portion;
                portion.site = s;
                portion.line = d.line;
                portion.column = d.column;
                const std::size_t rest = sites[s].bytes - sites[s].prefix;
                portion.field = sites[s].compressed ? encoded_field(rest, under, "pass data")
                                                    : plain_field(rest, under, "pass data");
                pass.portions.push_back(std::move(portion));
            }
            op.passes.push_back(std::move(pass));
        }
        if (peek_word("pass"))
            fail(peek(), "the repeat has " + plural(passes, "pass") + "; this is one more");
        if (peek_word("data"))
            fail(peek(), "pass " + std::to_string(passes) + " has one data too many");
    }

    // Fills blocksize auto from the next repeat body and try-loop sizes from
    // their bodies, innermost first; checks sizes that were given.
    void resolve(std::vector<Op>& ops) {
        for (Op& op : ops) {
            if (op.raw) continue;
            if (op.code == BLOCKSIZE) {
                if (op.numbers.empty()) pending_blocksize_.push_back(&op);
                last_blocksize_ = &op;
            } else if (op.code == REPEAT) {
                resolve(op.body);
                const std::size_t size = write_body(op).size();
                for (Op* b : pending_blocksize_) {
                    if (size > 0xFFFF)
                        throw Failure{op.line, op.column,
                                      "a repeat body holds at most 65535 bytes"};
                    b->numbers = {make_number(size)};
                }
                pending_blocksize_.clear();
                if (last_blocksize_ != nullptr && !last_blocksize_->numbers.empty() &&
                    last_blocksize_->numbers[0].low16() != size)
                    throw Failure{op.line, op.column,
                                  "the repeat body is " + plural(size, "byte") +
                                      " but the blocksize at line " +
                                      std::to_string(last_blocksize_->line) + " gives " +
                                      std::to_string(last_blocksize_->numbers[0].low16())};
            } else if (op.code == TRYLOOP) {
                const std::size_t waiting = pending_blocksize_.size();
                resolve(op.body);
                if (pending_blocksize_.size() > waiting) {
                    const Op* b = pending_blocksize_.back();
                    throw Failure{b->line, b->column,
                                  "blocksize auto in a try-loop body needs its repeat in the "
                                  "same body"};
                }
                const std::size_t size = write_body(op).size();
                if (size > 0xFFFF)
                    throw Failure{op.line, op.column, "a try-loop body holds at most 65535 bytes"};
                if (op.numbers.size() == 1) {
                    op.numbers.push_back(make_number(size));
                } else if (op.numbers[1].low16() != size) {
                    throw Failure{op.line, op.column,
                                  "the try-loop body is " + plural(size, "byte") +
                                      " but its size's low 16 bits are " +
                                      std::to_string(op.numbers[1].low16())};
                }
            }
        }
    }

    // The player's reading of the bytes, to refuse a file it would find
    // malformed, named at the statement that holds the faulty byte.
    void check(const Bytes& bytes, const std::vector<WriteMark>& marks) {
        const ParseResult parsed = parse_program(bytes);
        if (!parsed.error) return;
        unsigned line = 1, column = 1;
        for (const WriteMark& mark : marks) {
            if (mark.offset > parsed.error->offset) break;
            line = mark.line;
            column = mark.column;
        }
        char offset[32];
        std::snprintf(offset, sizeof offset, "0x%04zX", parsed.error->offset);
        throw Failure{line, column,
                      std::string("the file would be malformed at offset ") + offset + ": " +
                          parsed.error->reason};
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    Program program_;
    bool compressed_ = false;
    bool seal_ = false;
    bool raw_ = false;
    std::vector<Op*> pending_blocksize_;
    const Op* last_blocksize_ = nullptr;
};

}  // namespace

AsmResult assemble(std::string_view source) {
    AsmResult result;
    try {
        Assembler assembler(lex(source));
        result.bytes = assembler.run();
    } catch (const Failure& failure) {
        result.bytes.clear();
        result.error = AsmError{failure.line, failure.column, failure.message};
    }
    return result;
}

}  // namespace zok::format

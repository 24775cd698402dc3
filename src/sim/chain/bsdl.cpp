// SPDX-License-Identifier: Apache-2.0
#include "sim/chain/bsdl.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <iterator>
#include <limits>
#include <set>
#include <utility>

#include "sim/chain/chain.h"
#include "sim/chain/config_check.h"

namespace zok::sim {

namespace {

// VHDL names ignore case, so names are compared and stored in upper case. The cast is needed
// because std::toupper is undefined for negative char values.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Plain ASCII ranges, so the result does not depend on the locale and bytes above 127 are no
// letters.
bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_word_char(char c) {
    return is_letter(c) || is_digit(c) || c == '_';
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// ---------------------------------------------------------------------------
// Tokens of the VHDL text

struct Token {
    // End is the default kind, so a freshly reset token already stands for the end of the text.
    enum class Kind : std::uint8_t { Word, Number, String, Symbol, End };
    Kind kind = Kind::End;
    std::string text;  // a string's content without its quotes
    unsigned line = 0;

    // `upper_word` must be given in upper case: "Entity" in the file matches "ENTITY" here. A
    // quoted string with the same content does not match.
    bool is_word(std::string_view upper_word) const {
        return kind == Kind::Word && upper(text) == upper_word;
    }
    bool is_symbol(std::string_view symbol) const { return kind == Kind::Symbol && text == symbol; }
};

// Cuts the text into tokens one at a time, with no way to step back. It keeps a view and not a
// copy, so the text must outlive it.
class Lexer {
  public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // Before the entity the text need not be VHDL: a line the lexer cannot
    // read is skipped there.
    bool lenient = true;

    // The next token; false with `problem` set on text that is no VHDL.
    bool next(Token& token, std::string& problem) {
        // Comments and skipped lines go round again, so the caller sees real tokens or the end.
        while (true) {
            while (pos_ < text_.size() && is_space(text_[pos_])) {
                if (text_[pos_] == '\n') ++line_;
                ++pos_;
            }
            // Reset before the end test: at the end of the text the caller gets an End token that
            // carries the last line's number.
            token = Token{};
            token.line = line_;
            if (pos_ >= text_.size()) return true;
            const char c = text_[pos_];
            if (c == '-' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '-') {
                // skip_line() stops at the newline and not behind it, so the white space loop
                // above still counts the line.
                skip_line();
                continue;
            }
            if (c == '"') {
                // A failed read_string() leaves pos_ on the opening quote, so the lenient path
                // skips the rest of this same line.
                if (read_string(token)) return true;
                if (lenient) {
                    skip_line();
                    continue;
                }
                problem = "a string is not closed on its line";
                return false;
            }
            const std::size_t start = pos_;
            if (is_letter(c)) {
                while (pos_ < text_.size() && is_word_char(text_[pos_]))
                    ++pos_;
                token.kind = Token::Kind::Word;
            } else if (is_digit(c)) {
                // Integers, reals such as 2.00e+007, based literals.
                while (pos_ < text_.size()) {
                    const char d = text_[pos_];
                    // A sign belongs to the number just after an e: "2.00e+007" is one token,
                    // while "7-4" ends before the '-'. The first character is known to be a digit,
                    // so the look back stays inside the token.
                    const bool exponent_sign = (d == '+' || d == '-') &&
                                               (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E');
                    if (!is_word_char(d) && d != '.' && d != '#' && !exponent_sign) break;
                    ++pos_;
                }
                token.kind = Token::Kind::Number;
            } else {
                // ":=" is the one symbol of two characters. Whatever else is not recognised
                // becomes a symbol of one character, so an unclosed string is the one thing next()
                // can fail on.
                pos_ += c == ':' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '=' ? 2U : 1U;
                token.kind = Token::Kind::Symbol;
            }
            token.text = std::string(text_.substr(start, pos_ - start));
            return true;
        }
    }

    unsigned line() const { return line_; }

  private:
    void skip_line() {
        while (pos_ < text_.size() && text_[pos_] != '\n')
            ++pos_;
    }

    // A string ends on its own line; "" inside it is one quote.
    bool read_string(Token& token) {
        // Scans with its own index and moves pos_ once the closing quote is found. The text "a""b"
        // in quotes gives a"b.
        std::size_t p = pos_ + 1;
        std::string content;
        while (p < text_.size() && text_[p] != '\n') {
            if (text_[p] == '"') {
                if (p + 1 < text_.size() && text_[p + 1] == '"') {
                    content.push_back('"');
                    p += 2;
                    continue;
                }
                pos_ = p + 1;
                token.kind = Token::Kind::String;
                token.text = std::move(content);
                return true;
            }
            content.push_back(text_[p++]);
        }
        return false;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    unsigned line_ = 1;
};

// ---------------------------------------------------------------------------
// Attribute values

// A string value joined from its `&` pieces, with the line of each piece.
struct StringValue {
    std::string text;
    // Offsets rise from piece to piece, starting at 0. The binary search in line_at() depends on
    // that order.
    std::vector<std::pair<std::size_t, unsigned>> pieces;  // offset in text, line

    // A search, not a walk: a value may have a piece for every line of a
    // large file, and every token of it asks.
    unsigned line_at(std::size_t offset) const {
        if (pieces.empty()) return 0;
        const auto after =
            std::upper_bound(pieces.begin(), pieces.end(), offset,
                             [](std::size_t off, const std::pair<std::size_t, unsigned>& p) {
                                 return off < p.first;
                             });
        return after == pieces.begin() ? pieces.front().second : std::prev(after)->second;
    }
};

struct IntegerValue {
    std::uint64_t value = 0;
    unsigned line = 0;
};

// Reads the text of a string value: words, numbers, bit strings, the
// punctuation of lists, each with its line.
class ValueScanner {
  public:
    // Keeps a reference to the value, which must outlive the scanner. The parser passes values
    // held in its strings_ map.
    explicit ValueScanner(const StringValue& value) : value_(value) {}

    void skip_space() {
        while (pos_ < value_.text.size() && is_space(value_.text[pos_]))
            ++pos_;
    }
    // Moves past white space first, so trailing blanks in a value count as its end.
    bool at_end() {
        skip_space();
        return pos_ >= value_.text.size();
    }
    // True and past it when the next character is `c`.
    bool take(char c) {
        skip_space();
        if (pos_ < value_.text.size() && value_.text[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Gives an empty string, without moving past the character, when no word starts here. Callers
    // turn that into their own message about what is missing.
    std::string word() {
        skip_space();
        const std::size_t start = pos_;
        while (pos_ < value_.text.size() && is_word_char(value_.text[pos_]))
            ++pos_;
        return value_.text.substr(start, pos_ - start);
    }
    // Everything up to the next of `stops` at this level of parentheses,
    // white space left out.
    std::string until(std::string_view stops) {
        // The stop character is left for the caller to take. With the stops ")" the text "A(1),
        // B(2))" is read up to the last parenthesis, because the inner ones are at depth 1 when
        // they are met.
        std::string out;
        int depth = 0;
        while (pos_ < value_.text.size()) {
            const char c = value_.text[pos_];
            // The stop test comes before the depth changes, so a ')' that is itself a stop ends
            // the scan at depth 0 and is not counted.
            if (depth == 0 && stops.find(c) != std::string_view::npos) break;
            if (c == '(') ++depth;
            if (c == ')') --depth;
            if (!is_space(c)) out.push_back(c);
            ++pos_;
        }
        return out;
    }
    unsigned line() {
        // White space is skipped first, so the line is that of the next item and not of the piece
        // before it.
        skip_space();
        return value_.line_at(pos_);
    }
    char peek() {
        skip_space();
        return pos_ < value_.text.size() ? value_.text[pos_] : '\0';
    }

  private:
    const StringValue& value_;
    std::size_t pos_ = 0;
};

// The standard's instructions, each with the register it selects, for the
// instructions a file lists without REGISTER_ACCESS.
std::string standard_register(const std::string& instruction) {
    // Names are expected in upper case, as read_opcodes() stores them.
    if (instruction == "IDCODE" || instruction == "USERCODE") return instruction;
    if (instruction == "EXTEST" || instruction == "SAMPLE" || instruction == "PRELOAD" ||
        instruction == "INTEST" || instruction == "EXTEST_PULSE" || instruction == "EXTEST_TRAIN") {
        return "BOUNDARY";
    }
    // BYPASS, CLAMP and HIGHZ select BYPASS; so does every instruction whose
    // register the file does not say (private ones), as an unused opcode does.
    return "BYPASS";
}

// An opcode may leave bits open with X: it then decodes every opcode it
// covers. More open bits than this is no instruction decoder but a fault.
constexpr int kMaxOpenOpcodeBits = 8;

// Works in two stages. First the statements of the entity are read and the needed attributes
// stored as raw values; then build() interprets them. The split is needed because attributes may
// come in an order that does not suit the checks: opcodes, for example, are checked against
// INSTRUCTION_LENGTH. The first problem met ends the parse.
class Parser {
  public:
    Parser(std::string_view text, const std::string& source, std::string& error)
        : lexer_(text), source_(source), error_(error) {}

    bool parse(BsdlDevice& device) {
        if (!find_entity(device)) return false;
        // From here on the text has to be VHDL, so an unclosed string is an error and no longer a
        // line to skip.
        lexer_.lenient = false;
        while (true) {
            std::vector<Token> statement;
            if (!read_statement(statement)) return false;
            if (statement.empty()) {
                return fail(lexer_.line(), "the file ends before the end of entity " +
                                               device.entity + " (is it cut short?)");
            }
            // The first statement that begins with END closes the entity, and the text after it is
            // not read.
            if (statement.front().is_word("END")) break;
            if (statement.front().is_word("ATTRIBUTE") && !read_attribute(statement)) return false;
        }
        return build(device);
    }

  private:
    // Returns false in all cases, so a caller can report and leave in one statement. The message
    // has the form "NAME:12: what is wrong".
    bool fail(unsigned line, const std::string& what) {
        error_ = source_ + ":" + std::to_string(line) + ": " + what;
        return false;
    }

    bool next(Token& token) {
        std::string problem;
        if (lexer_.next(token, problem)) return true;
        return fail(lexer_.line(), problem);
    }

    // Skips whatever comes before `entity NAME is`.
    bool find_entity(BsdlDevice& device) {
        // Looks for three tokens in a row: ENTITY, a word, IS. In prose such as "this entity
        // describes a chip" the token after the word is not IS, and the search goes on from that
        // token.
        Token token;
        if (!next(token)) return false;
        while (token.kind != Token::Kind::End) {
            if (!token.is_word("ENTITY")) {
                if (!next(token)) return false;
                continue;
            }
            Token name;
            if (!next(name)) return false;
            if (name.kind != Token::Kind::Word) {
                // The token that is no name becomes the current one, so the end of the file right
                // after "entity" ends the loop instead of being read past.
                token = name;
                continue;
            }
            if (!next(token)) return false;
            if (token.is_word("IS")) {
                device.entity = name.text;
                device.entity_line = name.line;
                return true;
            }
        }
        return fail(token.line, "no entity: the file has no \"entity NAME is\"");
    }

    // The tokens up to the `;` that ends a statement (parentheses hold a
    // port list's own semicolons); empty at the end of the file.
    bool read_statement(std::vector<Token>& statement) {
        // Depth makes "port (a : in bit; b : out bit);" one statement, since its first semicolon
        // lies inside the parentheses.
        int depth = 0;
        while (true) {
            Token token;
            if (!next(token)) return false;
            if (token.kind == Token::Kind::End) {
                if (statement.empty()) return true;
                // An unclosed '(' hides the semicolons that follow and so shows up here, at the
                // end of the file. The message points to the line where the statement began, which
                // is nearer to the cause.
                return fail(statement.front().line,
                            depth > 0 ? "a '(' is never closed" : "a statement has no ';'");
            }
            if (token.is_symbol("(")) ++depth;
            // The decrement happens for a ')' alone, because && does not evaluate its right side
            // otherwise.
            if (token.is_symbol(")") && --depth < 0) return fail(token.line, "')' without '('");
            if (token.is_symbol(";") && depth == 0) return true;
            statement.push_back(std::move(token));
        }
    }

    // attribute NAME of TARGET : CLASS is VALUE
    bool read_attribute(const std::vector<Token>& st) {
        // True means stored or of no interest; false means an error has been reported.
        if (st.size() < 2 || st[1].kind != Token::Kind::Word) return true;
        const std::string name = upper(st[1].text);
        // Attributes outside this list are passed over before their form is checked, so their
        // values may be of kinds this parser does not read.
        const bool needed = name == "INSTRUCTION_LENGTH" || name == "INSTRUCTION_OPCODE" ||
                            name == "INSTRUCTION_CAPTURE" || name == "IDCODE_REGISTER" ||
                            name == "USERCODE_REGISTER" || name == "REGISTER_ACCESS" ||
                            name == "BOUNDARY_LENGTH" || name == "REGISTER_FIELDS";
        // Declarations of attributes ("attribute NAME : TYPE") and the
        // attributes of signals are not the device's values.
        if (!needed || st.size() < 3 || !st[2].is_word("OF")) return true;
        // By index the tokens are attribute, NAME, of, TARGET, colon, CLASS, is, and the value
        // from 7 on. Eight tokens at least therefore mean that the value is not empty.
        if (st.size() < 8 || st[3].kind != Token::Kind::Word || !st[4].is_symbol(":") ||
            !st[6].is_word("IS")) {
            return fail(st[0].line,
                        name + ": not \"attribute " + name + " of ENTITY : entity is VALUE\"");
        }
        // Values given for another class, such as a component, are left out before the test for
        // duplicates, so they cannot clash with the entity's own.
        if (!st[5].is_word("ENTITY")) return true;
        if (const auto seen = seen_.find(name); seen != seen_.end()) {
            return fail(st[0].line, name + " is given twice (first on line " +
                                        std::to_string(seen->second) + ")");
        }
        seen_[name] = st[0].line;

        const std::vector<Token> value(st.begin() + 7, st.end());
        if (name == "INSTRUCTION_LENGTH" || name == "BOUNDARY_LENGTH") {
            IntegerValue integer;
            if (!read_integer(name, value, integer)) return false;
            (name == "INSTRUCTION_LENGTH" ? ir_length_ : boundary_length_) = integer;
            return true;
        }
        StringValue text;
        if (!read_string(name, value, st[6].line, text)) return false;
        strings_[name] = std::move(text);
        return true;
    }

    bool read_integer(const std::string& name, const std::vector<Token>& value, IntegerValue& out) {
        const unsigned line = value.empty() ? 0 : value.front().line;
        // Underscores are VHDL digit separators, so "1_024" reads as 1024. Reals and based
        // literals are Number tokens as well and are refused here.
        if (value.size() != 1 || value[0].kind != Token::Kind::Number ||
            value[0].text.find_first_not_of("0123456789_") != std::string::npos) {
            return fail(line, name + ": must be a whole number");
        }
        std::uint64_t v = 0;
        for (const char c : value[0].text) {
            if (c == '_') continue;
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
            // Tested after each digit: v is at most 32 bits wide before it is multiplied, so the
            // 64-bit value cannot overflow however long the number is.
            if (v > std::numeric_limits<std::uint32_t>::max()) {
                return fail(line, name + ": " + value[0].text + " is too large");
            }
        }
        out = {v, line};
        return true;
    }

    bool read_string(const std::string& name, const std::vector<Token>& value, unsigned line,
                     StringValue& out) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Strings stand at even positions and & at odd ones.
            const bool piece = i % 2 == 0;
            if (piece ? value[i].kind != Token::Kind::String : !value[i].is_symbol("&")) {
                return fail(value[i].line, name + ": must be a string (pieces joined with &)");
            }
            if (piece) {
                // The offset is noted before the text is appended, so it marks where this piece
                // begins.
                out.pieces.emplace_back(out.text.size(), value[i].line);
                out.text.append(value[i].text);
            }
        }
        // An even count means that the value ends in a & with no string behind it.
        if (value.empty() || value.size() % 2 == 0) {
            return fail(value.empty() ? line : value.back().line,
                        name + ": must be a string (pieces joined with &)");
        }
        return true;
    }

    // The ')' that closes a list item of `what`, and the ',' before the next.
    bool end_item(ValueScanner& scanner, const std::string& what, const std::string& item) {
        if (!scanner.take(')')) return fail(scanner.line(), what + ": " + item + ": ')' missing");
        // A ',' after the last item is accepted: it is taken here, and the caller's loop then
        // finds the end of the value.
        if (!scanner.take(',') && !scanner.at_end()) {
            return fail(scanner.line(), what + ": ',' missing after " + item);
        }
        return true;
    }

    // A bit pattern of `length` bits (0: any length) from `scanner`, up to
    // the next of `stops`.
    bool read_pattern(ValueScanner& scanner, std::string_view stops, const std::string& what,
                      std::size_t length, BitPattern& out) {
        // The line is noted before until() moves on, so messages name the line where the pattern
        // starts.
        out.line = scanner.line();
        // White space is dropped and pieces are already joined, so "0001" & "1010" arrives as the
        // eight bits 00011010. A small x becomes X.
        out.bits = upper(scanner.until(stops));
        if (out.bits.empty()) return fail(out.line, what + ": a bit string is missing");
        if (const std::size_t bad = out.bits.find_first_not_of("01X"); bad != std::string::npos) {
            return fail(out.line,
                        what + ": \"" + out.bits + "\" is not a bit string of 0, 1 and X");
        }
        if (length > 0 && out.bits.size() != length) {
            return fail(out.line, what + ": \"" + out.bits + "\" has " +
                                      std::to_string(out.bits.size()) + " bits, not " +
                                      std::to_string(length));
        }
        return true;
    }

    // A list of patterns separated by commas.
    bool read_patterns(const std::string& name, std::size_t length, std::vector<BitPattern>& out) {
        const auto it = strings_.find(name);
        // A missing attribute is no error here; `out` stays empty and build() decides what that
        // means.
        if (it == strings_.end()) return true;
        ValueScanner scanner(it->second);
        // The body runs at least once, so an empty value, or a comma with nothing after it, is
        // reported as a missing bit string.
        do {
            BitPattern& pattern = out.emplace_back();
            if (!read_pattern(scanner, ",", name, length, pattern)) return false;
        } while (scanner.take(','));
        return true;
    }

    // Needs device.ir_length, since each opcode must have exactly that many bits. An instruction
    // listed a second time adds its opcodes to the first entry.
    bool read_opcodes(BsdlDevice& device) {
        const auto it = strings_.find("INSTRUCTION_OPCODE");
        if (it == strings_.end()) return true;
        const std::string what = "INSTRUCTION_OPCODE";
        ValueScanner scanner(it->second);
        std::map<std::string, std::set<std::uint64_t>> seen_opcodes;
        while (!scanner.at_end()) {
            const unsigned line = scanner.line();
            const std::string name = upper(scanner.word());
            if (name.empty()) return fail(line, what + ": an instruction name is missing");
            if (!scanner.take('(')) {
                return fail(scanner.line(), what + ": " + name + " needs its opcodes in ( )");
            }
            BsdlDevice::Instruction& instruction = device.instructions[name];
            // Keeps the line of the first mention when a name is listed again.
            if (instruction.line == 0) instruction.line = line;
            std::set<std::uint64_t>& seen = seen_opcodes[name];
            do {
                BitPattern pattern;
                // Stops at either character: the take(',') below goes on to the next opcode, and
                // end_item() takes the ')'.
                if (!read_pattern(scanner, ",)", what + ": " + name, device.ir_length, pattern)) {
                    return false;
                }
                if (!expand(pattern, what + ": " + name, instruction.opcodes, seen)) return false;
            } while (scanner.take(','));
            if (!end_item(scanner, what, name)) return false;
        }
        return true;
    }

    // Every opcode `pattern` covers, added to `opcodes` once each (`seen`
    // holds those already there); no more than the chain model takes in all.
    bool expand(const BitPattern& pattern, const std::string& what,
                std::vector<std::uint64_t>& opcodes, std::set<std::uint64_t>& seen) {
        std::vector<unsigned> open;  // bit numbers, lowest first: opcodes come out ascending
        // The last character of a pattern is bit 0. In "1X0X" bits 0 and 2 are open and the base
        // value is 8; counting k from 0 to 3 gives the opcodes 8, 9, 12 and 13.
        const std::size_t n = pattern.bits.size();
        for (std::size_t bit = 0; bit < n; ++bit) {
            if (pattern.bits[n - 1 - bit] == 'X') open.push_back(static_cast<unsigned>(bit));
        }
        // Checked before the loop: the limit of 8 open bits keeps the shift in range and the loop
        // at 256 turns or fewer.
        if (open.size() > kMaxOpenOpcodeBits) {
            return fail(pattern.line, what + ": \"" + pattern.bits + "\" leaves more than " +
                                          std::to_string(kMaxOpenOpcodeBits) + " bits open");
        }
        const std::uint64_t base = pattern.value();
        for (std::uint32_t k = 0; k < (1U << open.size()); ++k) {
            std::uint64_t opcode = base;
            for (std::size_t b = 0; b < open.size(); ++b) {
                // Bit b of k decides the b-th open position, so together the values of k cover
                // each combination once.
                if (((k >> b) & 1) != 0) opcode |= std::uint64_t{1} << open[b];
            }
            // Duplicates are left out before the count, so overlapping patterns of one instruction
            // do not use up the file's limit.
            if (!seen.insert(opcode).second) continue;
            if (++opcode_count_ > kMaxChainOpcodes) {
                return fail(pattern.line, what + ": more than " + std::to_string(kMaxChainOpcodes) +
                                              " opcodes in the file");
            }
            opcodes.push_back(opcode);
        }
        return true;
    }

    // A register length in [ ]: 1 to the chain model's longest.
    bool read_length(ValueScanner& scanner, const std::string& what, std::uint32_t& length) {
        // The caller has already taken the '['.
        const unsigned line = scanner.line();
        const std::string digits = scanner.word();
        // Nine digits fit an unsigned long even where it has 32 bits, so std::stoul cannot throw.
        // The ']' is taken last, after the digits have proved good.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            digits.size() > 9 || !scanner.take(']')) {
            return fail(line, what + ": a length in [ ] must be a whole number");
        }
        const unsigned long value = std::stoul(digits);
        if (value < 1 || value > kMaxRegisterLength) {
            return fail(line, what + ": length " + digits + " is outside 1 to " +
                                  std::to_string(kMaxRegisterLength));
        }
        length = static_cast<std::uint32_t>(value);
        return true;
    }

    // Whether `reg` is known or one more register stays within what the
    // chain model takes.
    bool room_for(const BsdlDevice& device, const std::string& reg, unsigned line,
                  const std::string& what) {
        // A register that is already in the map adds no entry, so it passes even when the map is
        // full.
        if (device.registers.count(reg) != 0 || device.registers.size() < kMaxChainRegisters) {
            return true;
        }
        return fail(line, what + ": more than " + std::to_string(kMaxChainRegisters) +
                              " registers in the file");
    }

    // A register's length as the file gives it, checked against what an
    // earlier mention gave.
    bool note_length(BsdlDevice& device, const std::string& reg, std::uint32_t length,
                     unsigned line, const std::string& what) {
        // These names have fixed lengths, one bit for BYPASS and 32 for the others. They are
        // checked and not entered in device.registers.
        if (reg == "BYPASS" || reg == "IDCODE" || reg == "USERCODE" || reg == "DEVICE_ID") {
            const std::uint32_t fixed = reg == "BYPASS" ? 1 : 32;
            if (length == fixed) return true;
            return fail(line, what + ": " + reg + " is " + std::to_string(fixed) +
                                  " bits long, not " + std::to_string(length));
        }
        if (!room_for(device, reg, line, what)) return false;
        // Creates the entry on first mention. An entry without a length can already be there, from
        // a REGISTER_ACCESS item that named the register alone; the length and its line are then
        // filled in below.
        BsdlDevice::Register& r = device.registers[reg];
        if (r.length && *r.length != length) {
            return fail(line, what + ": " + reg + " is " + std::to_string(length) +
                                  " bits long here but " + std::to_string(*r.length) +
                                  " bits on line " + std::to_string(r.line));
        }
        if (!r.length) {
            r.length = length;
            r.line = line;
        }
        return true;
    }

    // REGISTER_FIELDS (IEEE 1149.1-2013): "NAME[LENGTH] (fields), ...", read
    // for the lengths alone.
    bool read_register_fields(BsdlDevice& device) {
        const auto it = strings_.find("REGISTER_FIELDS");
        if (it == strings_.end()) return true;
        const std::string what = "REGISTER_FIELDS";
        ValueScanner scanner(it->second);
        while (!scanner.at_end()) {
            const unsigned line = scanner.line();
            const std::string reg = upper(scanner.word());
            std::uint32_t length = 0;
            if (reg.empty() || !scanner.take('[')) {
                return fail(line, what + ": a register name with its [length] is missing");
            }
            if (!read_length(scanner, what + ": " + reg, length)) return false;
            if (!note_length(device, reg, length, line, what)) return false;
            if (!scanner.take('('))
                return fail(scanner.line(), what + ": " + reg + ": '(' missing");
            // The field list is skipped whole. Parentheses nested in it raise the depth, so the
            // scan stops at the ')' that closes the register's own list.
            scanner.until(")");
            if (!end_item(scanner, what, reg)) return false;
        }
        return true;
    }

    // REGISTER_ACCESS: "REGISTER[LENGTH] (INSTRUCTION, ...), ...".
    bool read_register_access(BsdlDevice& device) {
        // Runs after read_opcodes() and read_register_fields(): the instructions must be known,
        // and registers whose length stands in REGISTER_FIELDS may be named here without one.
        const auto it = strings_.find("REGISTER_ACCESS");
        if (it == strings_.end()) return true;
        const std::string what = "REGISTER_ACCESS";
        ValueScanner scanner(it->second);
        // Tells a register assigned by this attribute from one not yet set, and gives the earlier
        // line for the message on a conflict.
        std::map<std::string, unsigned> given;  // instruction -> line
        while (!scanner.at_end()) {
            const unsigned line = scanner.line();
            const std::string reg = upper(scanner.word());
            if (reg.empty()) return fail(line, what + ": a register name is missing");
            if (scanner.take('[')) {
                std::uint32_t length = 0;
                if (!read_length(scanner, what + ": " + reg, length)) return false;
                if (!note_length(device, reg, length, line, what)) return false;
            } else if (reg != "BYPASS" && reg != "IDCODE" && reg != "USERCODE" &&
                       reg != "DEVICE_ID" && device.registers.count(reg) == 0) {
                if (!room_for(device, reg, line, what)) return false;
                // A register named without a length is entered with its length unset; a later
                // mention may still supply it.
                device.registers[reg].line = line;
            }
            if (!scanner.take('(')) {
                return fail(scanner.line(), what + ": " + reg + " needs its instructions in ( )");
            }
            do {
                const unsigned at = scanner.line();
                const std::string name = upper(scanner.word());
                if (name.empty())
                    return fail(at, what + ": " + reg + ": an instruction is missing");
                scanner.until(",)");  // IEEE 1149.1-2013 CAPTURES clauses
                const auto instruction = device.instructions.find(name);
                if (instruction == device.instructions.end()) {
                    return fail(
                        at, what + ": " + name + " is not an instruction of INSTRUCTION_OPCODE");
                }
                std::string selected = reg;
                // These three names are treated as one group, and the instruction picks between
                // them. "DEVICE_ID (IDCODE, USERCODE)" maps IDCODE to IDCODE and USERCODE to
                // USERCODE; other instructions listed there select IDCODE.
                if (reg == "DEVICE_ID" || reg == "IDCODE" || reg == "USERCODE") {
                    selected = name == "USERCODE" ? "USERCODE" : "IDCODE";
                }
                // Listing an instruction twice is accepted as long as both mentions select the
                // same register.
                if (given.count(name) != 0 && instruction->second.reg != selected) {
                    return fail(at, what + ": " + name + " selects " + instruction->second.reg +
                                        " on line " + std::to_string(given[name]) + " and " +
                                        selected + " here");
                }
                instruction->second.reg = selected;
                // emplace() leaves an existing entry alone, so the line of the first mention is
                // kept.
                given.emplace(name, at);
            } while (scanner.take(','));
            if (!end_item(scanner, what, reg)) return false;
        }
        return true;
    }

    // The values read, checked and put together.
    bool build(BsdlDevice& device) {
        // The order of the steps is fixed by what they need: the instruction length, then the
        // opcodes and the capture pattern checked against it, then the registers that refer to
        // instructions, and last the defaults for what is still open.
        if (!ir_length_) {
            return fail(device.entity_line,
                        "no INSTRUCTION_LENGTH: the instruction register's length is unknown");
        }
        // Checked on the 64-bit value, before it is narrowed and used as the length of each
        // opcode.
        if (auto problem = detail::ir_length_problem(ir_length_->value)) {
            return fail(ir_length_->line, "INSTRUCTION_LENGTH: " + *problem);
        }
        device.ir_length = static_cast<unsigned>(ir_length_->value);
        device.ir_length_line = ir_length_->line;
        if (!read_opcodes(device)) return false;

        std::vector<BitPattern> capture;
        if (!read_patterns("INSTRUCTION_CAPTURE", device.ir_length, capture)) return false;
        if (capture.size() > 1) {
            return fail(capture[1].line, "INSTRUCTION_CAPTURE: one bit string, not a list");
        }
        if (!capture.empty()) device.ir_capture = capture.front();

        if (!read_patterns("IDCODE_REGISTER", 32, device.idcodes)) return false;
        for (const BitPattern& idcode : device.idcodes) {
            // An X is refused here too. In IEEE 1149.1 this fixed 1 lets a scan tell an IDCODE
            // from the single 0 that a BYPASS register captures. The 32-bit check above guarantees
            // that the string is not empty.
            if (idcode.bits.back() != '1') {
                return fail(idcode.line, "IDCODE_REGISTER: \"" + idcode.bits +
                                             "\": bit 0 (the last) of an IDCODE must be 1");
            }
        }
        std::vector<BitPattern> usercodes;
        if (!read_patterns("USERCODE_REGISTER", 32, usercodes)) return false;
        // The first pattern is the one kept; the others have been checked for form and length.
        if (!usercodes.empty()) device.usercode = usercodes.front();

        if (!read_register_fields(device) || !read_register_access(device)) return false;
        for (auto& [name, instruction] : device.instructions) {
            // Runs after read_register_access(), so a register the file names wins over the
            // standard's default.
            if (instruction.reg.empty()) instruction.reg = standard_register(name);
        }
        if (boundary_length_) {
            if (boundary_length_->value < 1 || boundary_length_->value > kMaxRegisterLength) {
                return fail(boundary_length_->line,
                            "BOUNDARY_LENGTH: " + std::to_string(boundary_length_->value) +
                                " is outside 1 to " + std::to_string(kMaxRegisterLength));
            }
            // Goes through the common check, so a "BOUNDARY[n]" in one of the register attributes
            // must agree with BOUNDARY_LENGTH.
            if (!note_length(device, "BOUNDARY",
                             static_cast<std::uint32_t>(boundary_length_->value),
                             boundary_length_->line, "BOUNDARY_LENGTH")) {
                return false;
            }
        }
        for (const auto& [name, instruction] : device.instructions) {
            // An instruction may select BOUNDARY in a file that gives it no length. The register
            // is entered all the same, with its length unset and the instruction's line as its
            // place.
            if (instruction.reg == "BOUNDARY" && device.registers.count("BOUNDARY") == 0) {
                device.registers["BOUNDARY"].line = instruction.line;
            }
        }
        return true;
    }

    Lexer lexer_;
    // Both references point to arguments of parse_bsdl_text(), so a Parser must not outlive that
    // call.
    const std::string& source_;
    std::string& error_;
    std::map<std::string, unsigned> seen_;  // attribute -> line
    // Optional, so that an attribute the file lacks differs from one given as 0.
    std::optional<IntegerValue> ir_length_;
    std::optional<IntegerValue> boundary_length_;
    // Keyed by the attribute's name in upper case. Scanners hold references to these values while
    // build() runs, so the map must not lose entries then.
    std::map<std::string, StringValue> strings_;
    // Counts over all instructions together, not for each one.
    std::size_t opcode_count_ = 0;
};

}  // namespace

// The first character is the most significant bit and an X counts as 0, so "1X0" gives 4. expand()
// builds on this when it sets the open bits itself.
std::uint64_t BitPattern::value() const {
    std::uint64_t v = 0;
    for (const char c : bits)
        v = v << 1 | (c == '1' ? 1U : 0U);
    return v;
}

// "1X0" matches 4 and 6. It does not match 12: the low three bits fit, but 12 >> 3 leaves 1, and
// bits above the pattern must be 0.
bool BitPattern::matches(std::uint64_t v) const {
    const std::size_t n = bits.size();
    for (std::size_t i = 0; i < n; ++i) {
        const bool bit = ((v >> (n - 1 - i)) & 1) != 0;
        if ((bits[i] == '1' && !bit) || (bits[i] == '0' && bit)) return false;
    }
    // Shifting a 64-bit value by 64 is undefined, so a pattern of full width skips the test; there
    // are no bits above it to look at.
    return n >= 64 || (v >> n) == 0;
}

std::optional<BsdlDevice> parse_bsdl_text(std::string_view text, const std::string& source_name,
                                          std::string& error) {
    BsdlDevice device;
    // A device filled in part is discarded on failure. `error` is written on failure alone, so it
    // keeps its earlier content when the parse succeeds.
    if (!Parser(text, source_name, error).parse(device)) return std::nullopt;
    return device;
}

}  // namespace zok::sim

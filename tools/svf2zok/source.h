// SPDX-License-Identifier: Apache-2.0
// Reading SVF text: statements of words and parenthesised hexadecimal data,
// ended by ";", with "!" and "//" comments, read in blocks so that memory
// does not grow with the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace svf2zok {

// Text from outside (a word of the input, a device name or a --device
// value) for a message on a terminal: printable ASCII as it is, every other
// byte and the backslash as \xHH, as the player shows COMMENT text.
std::string escaped(std::string_view text);

// A word of the input in single quotes for a message: at most its first 60
// characters, so that a huge token makes no huge message, escaped.
std::string quoted(std::string_view text);

struct Pos {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// A fault in the input, at the place that shows it.
class SvfError : public std::runtime_error {
  public:
    SvfError(Pos pos, const std::string& message) : std::runtime_error(message), pos_(pos) {}
    Pos pos() const { return pos_; }

  private:
    Pos pos_;
};

// One parenthesised hexadecimal value. The digits are kept only when asked
// for; the count of digits and the position of the highest set bit always.
struct HexValue {
    Pos pos;                           // of the "("
    std::vector<std::uint8_t> digits;  // most significant first, 0..15 each
    std::uint64_t digit_count = 0;
    std::uint64_t significant_bits = 0;  // 0 for a value of 0
    std::uint64_t low_bits = 0;          // the value's low 64 bits, kept in both passes
};

struct Item {
    enum class Kind : std::uint8_t { word, value };
    Kind kind = Kind::word;
    Pos pos;
    std::string text;       // word, in upper case
    std::size_t value = 0;  // index into Statement::values
};

struct Statement {
    Pos pos;
    Pos end;  // of its ';'

    std::vector<Item> items;  // the first is the command word
    std::vector<HexValue> values;
};

class Source {
  public:
    // keep_digits false: values are checked and measured, not stored (the
    // first pass only needs lengths and positions).
    Source(std::FILE* file, bool keep_digits);

    // The next statement; false at the end of the input. Reuses the
    // statement's storage.
    bool next(Statement& statement);

    // After an error inside a statement: on past its ';', so that the next
    // statement can be read and checked.
    void skip_statement();

    // Called with each command word as soon as it is read, before the rest
    // of its statement: PIOMAP's parentheses hold words, not hexadecimal
    // data, so a refused command must be refused before they are read.
    void on_command(void (*check)(const Item&)) { check_command_ = check; }

  private:
    int peek();
    int get();
    int peek_second();
    Pos here() const;
    void skip_blanks_and_comments();
    void read_word(Item& item);
    void read_value(HexValue& value);
    bool refill();

    std::FILE* file_;
    bool keep_digits_;
    std::vector<unsigned char> buffer_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    std::uint64_t offset_ = 0;  // of buffer_[0] in the file
    std::uint32_t line_ = 1;
    std::uint64_t line_start_ = 0;  // file offset of the current line's first byte
    std::size_t value_count_ = 0;
    void (*check_command_)(const Item&) = nullptr;
};

}  // namespace svf2zok

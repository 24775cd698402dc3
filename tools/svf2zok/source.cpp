// SPDX-License-Identifier: Apache-2.0
#include "source.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "core/progress.h"

namespace svf2zok {

namespace {

constexpr std::size_t block_size = 1u << 20;
// Far above any command, keyword or number: a word is held whole in memory.
constexpr std::size_t max_word_length = 4096;

enum CharClass : std::uint8_t { other, blank, newline, hex, close };

// Whatever is not listed stays other, '!', '/' and ';' included, so those stop the fast loop of
// read_value() and are judged after it.
constexpr std::array<std::uint8_t, 256> class_table = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = other;
    table[' '] = table['\t'] = table['\r'] = table['\f'] = table['\v'] = blank;
    table['\n'] = newline;
    for (unsigned c = '0'; c <= '9'; ++c)
        table[c] = hex;
    for (unsigned c = 'a'; c <= 'f'; ++c)
        table[c] = hex;
    for (unsigned c = 'A'; c <= 'F'; ++c)
        table[c] = hex;
    table[')'] = close;
    return table;
}();

// Other characters read as 0 too, so an entry means something only after class_table has said hex.
constexpr std::array<std::uint8_t, 256> digit_table = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned c = '0'; c <= '9'; ++c)
        table[c] = static_cast<std::uint8_t>(c - '0');
    for (unsigned c = 'a'; c <= 'f'; ++c)
        table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    for (unsigned c = 'A'; c <= 'F'; ++c)
        table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    return table;
}();

unsigned bit_length(unsigned digit) {
    unsigned bits = 0;
    while (digit != 0) {
        ++bits;
        digit >>= 1;
    }
    return bits;
}

bool ends_word(int c) {
    return c < 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' ||
           c == '(' || c == ')' || c == ';' || c == '!';
}

// SVF has no other use for the character: a half comment, most likely.
constexpr const char* lone_slash = "a lone '/' is no comment: a comment begins with '//' or '!'";

std::string printable(int c) {
    if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char text[16];
    std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned>(c));
    return text;
}

}  // namespace

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(ch);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
            out.append(hex);
        }
    }
    return out;
}

std::string quoted(std::string_view text) {
    constexpr std::size_t most = 60;
    std::string out = "'";
    out.append(escaped(text.substr(0, most)));
    if (text.size() > most) out.append("...");
    return out.append("'");
}

Source::Source(std::FILE* file, bool keep_digits)
    : file_(file), keep_digits_(keep_digits), buffer_(block_size) {}

// Moves the unread bytes to the front and reads more after them; false when
// nothing more could be read.
bool Source::refill() {
    if (eof_) return false;
    const std::size_t kept = end_ - at_;
    // At most one byte is kept: peek_second() may call with one unread, the other callers with
    // none. So the read below has room, and a count of 0 means the end or an error, not a full
    // buffer.
    std::memmove(buffer_.data(), buffer_.data() + at_, kept);
    // offset_ grows by what at_ loses, so offset_ + at_ is unchanged and line_start_, a file
    // offset, stays right.
    offset_ += at_;
    at_ = 0;
    end_ = kept;
    zok::progress_update(offset_);
    const std::size_t got = std::fread(buffer_.data() + kept, 1, buffer_.size() - kept, file_);
    end_ += got;
    if (got == 0) {
        // eof_ is set before the throw so that a later skip_statement() ends instead of throwing
        // again.
        if (std::ferror(file_)) {
            eof_ = true;  // nothing more is read after a read error
            throw SvfError(here(), std::string("cannot read the file: ") + std::strerror(errno));
        }
        eof_ = true;
        return false;
    }
    return true;
}

int Source::peek_second() {
    if (end_ - at_ < 2) refill();
    return end_ - at_ < 2 ? -1 : buffer_[at_ + 1];
}

int Source::peek() {
    if (at_ == end_ && !refill()) return -1;
    return buffer_[at_];
}

int Source::get() {
    const int c = peek();
    if (c < 0) return c;
    ++at_;
    // Lines are counted here, so code that steps with ++at_ must not step over a newline unless it
    // counts it itself.
    if (c == '\n') {
        ++line_;
        line_start_ = offset_ + at_;
    }
    return c;
}

Pos Source::here() const {
    return Pos{line_, static_cast<std::uint32_t>(offset_ + at_ - line_start_ + 1)};
}

void Source::skip_blanks_and_comments() {
    for (;;) {
        const int c = peek();
        if (c < 0) return;
        if (c == '!' || c == '/') {
            // A lone "/" is no comment: leave it to the word reader.
            if (c == '/' && peek_second() != '/') return;
            while (peek() >= 0 && peek() != '\n')
                ++at_;
            continue;
        }
        if (class_table[static_cast<unsigned>(c)] != blank &&
            class_table[static_cast<unsigned>(c)] != newline) {
            return;
        }
        get();
    }
}

void Source::read_word(Item& item) {
    item.kind = Item::Kind::word;
    item.pos = here();
    item.text.clear();
    for (;;) {
        const int c = peek();
        if (ends_word(c)) break;
        if (c < 0x20 || c >= 0x7F) throw SvfError(here(), "unexpected " + printable(c));
        // "//" inside a word begins a comment and ends the word.
        if (c == '/') {
            if (peek_second() == '/') break;
            throw SvfError(here(), lone_slash);
        }
        if (item.text.size() == max_word_length) {
            throw SvfError(item.pos, "a word of more than " + std::to_string(max_word_length) +
                                         " characters: " + quoted(item.text));
        }
        item.text.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
        ++at_;
    }
}

void Source::read_value(HexValue& value) {
    value.pos = here();
    get();  // "("
    value.digits.clear();
    value.digit_count = 0;
    value.significant_bits = 0;
    value.low_bits = 0;
    std::uint64_t first_set = 0;  // digits before the first non-zero digit
    unsigned first_bits = 0;
    bool seen_set = false;
    for (;;) {
        if (at_ == end_ && !refill()) {
            throw SvfError(value.pos, "data value not closed by ')' before the end of the file");
        }
        // The bulk of an SVF file: stay in the block while it lasts.
        const unsigned char* p = buffer_.data() + at_;
        const unsigned char* block_end = buffer_.data() + end_;
        // In a local, not stored through `value` for every digit.
        std::uint64_t low_bits = value.low_bits;
        while (p != block_end) {
            const std::uint8_t kind = class_table[*p];
            if (kind == hex) {
                const std::uint8_t digit = digit_table[*p];
                if (!seen_set && digit != 0) {
                    seen_set = true;
                    first_set = value.digit_count;
                    first_bits = bit_length(digit);
                }
                if (keep_digits_) value.digits.push_back(digit);
                low_bits = (low_bits << 4) | digit;
                ++value.digit_count;
                ++p;
            } else if (kind == blank) {
                ++p;
            } else if (kind == newline) {
                ++p;
                ++line_;
                line_start_ = offset_ + static_cast<std::uint64_t>(p - buffer_.data());
            } else {
                break;
            }
        }
        value.low_bits = low_bits;
        at_ = static_cast<std::size_t>(p - buffer_.data());
        if (at_ == end_) continue;
        const int c = buffer_[at_];
        if (c == ')') {
            ++at_;
            break;
        }
        // Comments may sit between the lines of a long value.
        if (c == '!' || (c == '/' && peek_second() == '/')) {
            while (peek() >= 0 && peek() != '\n')
                ++at_;
            continue;
        }
        if (c == '/') throw SvfError(here(), lone_slash);
        throw SvfError(here(), "not a hexadecimal digit in a data value: " + printable(c));
    }
    if (value.digit_count == 0) throw SvfError(value.pos, "empty data value");
    if (seen_set) {
        value.significant_bits = (value.digit_count - first_set - 1) * 4 + first_bits;
    }
}

void Source::skip_statement() {
    // Goes through get() to keep the line count right, and stops at the end of the input too.
    for (int c = get(); c >= 0 && c != ';'; c = get()) {
    }
}

bool Source::next(Statement& statement) {
    statement.items.clear();
    // Only the count starts again; statement.values keeps its old entries so that their storage is
    // reused. It may hold more values than the statement has, so reach them through Item::value.
    value_count_ = 0;
    // True only before the first byte is taken. Moving line_start_ along makes the first character
    // after the mark column 1.
    if (offset_ == 0 && at_ == 0) {
        // Editors on some systems begin a text file with a byte order mark.
        if (peek() == 0xEF && end_ >= 3 && buffer_[1] == 0xBB && buffer_[2] == 0xBF) {
            at_ = 3;
            line_start_ = 3;
        }
    }
    skip_blanks_and_comments();
    if (peek() < 0) return false;
    statement.pos = here();
    for (;;) {
        skip_blanks_and_comments();
        const int c = peek();
        if (c < 0) {
            throw SvfError(statement.pos, "statement not ended by ';' before the end of the file");
        }
        if (c == ';') {
            statement.end = here();
            ++at_;
            return true;
        }
        if (c == ')') throw SvfError(here(), "')' without '('");
        Item& item = statement.items.emplace_back();
        if (c == '(') {
            if (statement.items.size() == 1)
                throw SvfError(here(), "a statement begins with a command, not with data");
            item.kind = Item::Kind::value;
            item.pos = here();
            item.value = value_count_;
            if (statement.values.size() <= value_count_) statement.values.emplace_back();
            read_value(statement.values[value_count_]);
            ++value_count_;
        } else {
            read_word(item);
            if (item.text.empty()) throw SvfError(item.pos, "unexpected " + printable(c));
            // If the check throws, the rest of the statement is still unread and skip_statement()
            // can pass over it.
            if (statement.items.size() == 1 && check_command_ != nullptr) check_command_(item);
        }
    }
}

}  // namespace svf2zok

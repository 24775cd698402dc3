// SPDX-License-Identifier: Apache-2.0
#include "zokasm/lexer.h"

#include <sys/stat.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "zokformat/scratch_file.h"

namespace zok::format {

namespace {

// Turns zokasm source text into tokens, keeping line and column in step with the bytes consumed so
// an error can name its place. TextInput gives a window of unread bytes, from cur_ to end_, over a
// text in memory or a file; refill() replaces a used-up window and rewind() restarts the source
// for another pass. Lexer scans that window: next() yields one token of any kind, while
// hex_words() appends plain hex data straight to a byte vector. Both try a quick path inside the
// current block first, and hex_words() stops in front of whatever it cannot settle so that next()
// can take it.
constexpr std::size_t block_size = std::size_t{1} << 16;
// No token of a source zokdump writes comes near this; a longer one would
// have to be held whole.
constexpr std::size_t max_token = std::size_t{1} << 20;

// A `-` or `.` belongs to a word, so `-5` is one token. `*` does not: next() splits `00*16` into a
// word, a punct and a word.
constexpr bool is_word_char(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// Index it with an unsigned char: a plain char may be negative for bytes from 128 up. Those bytes
// are all false here, so they end a word.
constexpr auto word_chars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = is_word_char(c);
    return table;
}();

constexpr int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The entries are signed so that -1 can mark a byte that is no digit. ORing two entries then gives
// a negative number if either is -1, which hex_words() uses to test a pair at once.
constexpr auto hex_values = [] {
    std::array<signed char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<signed char>(hex_value(c));
    return table;
}();

// Where a string's characters stop being taken as they are: its end, an
// escape, or the end of the line (an error).
constexpr auto string_stops = [] {
    std::array<bool, 256> table{};
    table['"'] = table['\\'] = table['\n'] = true;
    return table;
}();

// Takes what peek() returns, which is negative at the end of the input; without the test that
// value would index outside the table.
int hex_digit(int c) {
    return c < 0 ? -1 : hex_values[static_cast<std::size_t>(c)];
}

// The same four characters that next() and skip_blanks() pass over. `#` is not among them, so
// hex_words() stops at a comment and leaves it to next().
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The first character from p on that is not a space. Listings pad every
// comment to its column, so runs of spaces are most of their text: eight
// at a time where the machine's byte order allows.
const char* skip_spaces(const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t spaces = 0x2020202020202020u;
        while (end - p >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p, sizeof word);
            // A space XORed with itself gives a zero byte, and on a little-endian machine the
            // first character is the lowest byte. For two spaces and then `#`, byte 2 is 0x23 ^
            // 0x20 = 0x03, so there are 16 trailing zero bits and 16 / 8 = 2 spaces to pass.
            const std::uint64_t other = word ^ spaces;
            if (other != 0) return p + std::countr_zero(other) / 8;
            p += 8;
        }
    }
    // The last characters, fewer than eight, or all of them where the byte order rules out the
    // loop above.
    while (p != end && *p == ' ')
        ++p;
    return p;
}

}  // namespace

TextInput::TextInput(std::string_view text)
    : cur_(reinterpret_cast<const unsigned char*>(text.data())),
      end_(cur_ + text.size()),
      text_(text) {}

TextInput::TextInput(std::FILE* file, const std::string& scratch_folder)
    : file_(file), block_(block_size) {
    // An empty window: nothing is read until the first refill().
    cur_ = end_ = block_.data();
    struct stat status {};
    // start_ is set only for a regular file whose position is known, since that one can be read
    // again in place. Anything else, such as a pipe, gets a scratch copy filled while it is read.
    if (::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode)) start_ = ::ftello(file);
    if (start_ < 0) {
        copy_ = open_scratch_file(scratch_folder);
        // A failure is kept in errno_, never as 0, so refill() and rewind() refuse from then on.
        if (copy_ == nullptr) errno_ = errno != 0 ? errno : EIO;
    }
}

// Only the scratch copy is closed; the source file stays the caller's to close.
TextInput::~TextInput() {
    if (copy_ != nullptr) std::fclose(copy_);
}

// Replaces the window with the next block, so views into the old block are no longer good
// afterwards. It returns false both at the end and on a failure; errno_ tells the two apart.
bool TextInput::refill() {
    if (file_ == nullptr || errno_ != 0) return false;
    std::FILE* from = from_copy_ ? copy_ : file_;
    const std::size_t got = std::fread(block_.data(), 1, block_.size(), from);
    if (got == 0) {
        if (std::ferror(from)) errno_ = errno != 0 ? errno : EIO;
        return false;
    }
    // Only the first pass fills the copy. Once rewind() has set from_copy_, blocks come from the
    // copy and must not be written back to it.
    if (copy_ != nullptr && !from_copy_) {
        copied_ += got;
        // Checked before the write, so the block that crosses the limit is neither copied nor
        // handed out.
        if (copied_ > max_copied) {
            errno_ = EFBIG;
            return false;
        }
        if (std::fwrite(block_.data(), 1, got, copy_) != got) errno_ = errno != 0 ? errno : EIO;
    }
    cur_ = block_.data();
    end_ = cur_ + got;
    return true;
}

// Moves the input only; the Lexer's line and column are not touched here. The copy holds just what
// refill() has read so far, so a second pass over it sees the whole source only if the first one
// reached the end.
bool TextInput::rewind() {
    if (file_ == nullptr) {
        cur_ = reinterpret_cast<const unsigned char*>(text_.data());
        end_ = cur_ + text_.size();
        return true;
    }
    if (errno_ != 0) return false;
    // Drops what is left of the old block, so that the next read comes from the new position.
    cur_ = end_ = block_.data();
    if (copy_ != nullptr) {
        from_copy_ = true;
        // The copy was being written until now; the flush and the seek are what allow the same
        // stream to be read.
        if (std::fflush(copy_) == 0 && ::fseeko(copy_, 0, SEEK_SET) == 0) return true;
    } else if (::fseeko(file_, start_, SEEK_SET) == 0) {
        return true;
    }
    errno_ = errno != 0 ? errno : EIO;
    return false;
}

// Takes one character. The position is updated first because skip() consumes the character that
// decides it. A tab counts as one column.
void Lexer::advance() {
    if (in_.peek() == '\n') {
        ++line_;
        column_ = 1;
    } else {
        ++column_;
    }
    in_.skip();
}

// White space and comments, a block at a time.
void Lexer::skip_blanks() {
    // Kept outside the loop so that a comment cut by the end of a block goes on in the next one.
    bool comment = false;
    for (;;) {
        const std::string_view block = in_.buffered();
        if (block.empty()) return;
        std::size_t i = 0;
        while (i < block.size()) {
            const char c = block[i];
            if (comment) {
                const void* end = std::memchr(block.data() + i, '\n', block.size() - i);
                const std::size_t stop =
                    end == nullptr
                        ? block.size()
                        : static_cast<std::size_t>(static_cast<const char*>(end) - block.data());
                column_ += static_cast<unsigned>(stop - i);
                // Stops on the newline, not after it: the next turn of the loop counts the line.
                i = stop;
                comment = end == nullptr;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++column_;
                ++i;
            } else if (c == '\n') {
                ++line_;
                column_ = 1;
                ++i;
            } else if (c == '#') {
                comment = true;
            } else {
                in_.skip(i);
                return;
            }
        }
        in_.skip(i);
    }
}

void Lexer::next(Token& token) {
    // Most tokens are words after blanks and comments inside the block
    // read: taken here in one go, the rest by the general way below.
    const std::string_view ahead = in_.buffered();
    const char* p = ahead.data();
    const char* const end = p + ahead.size();
    unsigned line = line_, column = column_;
    while (p != end) {
        if (*p == ' ') {
            const char* const stop = skip_spaces(p, end);
            column += static_cast<unsigned>(stop - p);
            p = stop;
        } else if (*p == '\n') {
            ++line;
            column = 1;
            ++p;
        } else if (*p == '\t' || *p == '\r') {
            ++column;
            ++p;
        } else if (*p == '#') {
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            // The comment runs past this block. p stays on the `#`, so skip_blanks() meets the
            // whole comment and can follow it across blocks.
            if (nl == nullptr) break;
            const char* const stop = static_cast<const char*>(nl);
            column += static_cast<unsigned>(stop - p);
            p = stop;
        } else {
            break;
        }
    }
    const char* const word = p;
    while (p != end && word_chars[static_cast<unsigned char>(*p)])
        ++p;
    // A word that touches the end of the block may go on in the next one, so it is not taken here.
    // Nothing of it has been consumed, and the general way reads it again from its first
    // character.
    if (p != word && p != end) {
        token.kind = Kind::word;
        token.text.assign(word, static_cast<std::size_t>(p - word));
        token.line = line;
        token.column = column;
        line_ = line;
        column_ = column + static_cast<unsigned>(p - word);
        in_.skip(static_cast<std::size_t>(p - ahead.data()));
        return;
    }
    // What was blank so far is taken; the general way goes on from there.
    line_ = line;
    column_ = column;
    in_.skip(static_cast<std::size_t>(word - ahead.data()));
    skip_blanks();
    token.text.clear();
    token.line = line_;
    token.column = column_;
    const int c = in_.peek();
    if (c < 0) {
        token.kind = Kind::end;
        return;
    }
    if (c == '"') {
        token.kind = Kind::string;
        advance();
        // Most strings (a COMMENT naming a source line) hold no escape and
        // end inside the block read: taken at once.
        const std::string_view rest = in_.buffered();
        std::size_t n = 0;
        while (n < rest.size() && !string_stops[static_cast<unsigned char>(rest[n])])
            ++n;
        // If the scan stopped at an escape, a newline or the end of the block, nothing has been
        // consumed, and the loop below starts again right after the opening quote.
        if (n < rest.size() && rest[n] == '"' && n <= max_token) {
            token.text.assign(rest.data(), n);
            column_ += static_cast<unsigned>(n + 1);
            in_.skip(n + 1);
            return;
        }
        for (;;) {
            const int d = in_.peek();
            if (d < 0 || d == '\n')
                throw AsmError{token.line, token.column, "string without its closing quote"};
            if (d == '"') {
                advance();
                break;
            }
            // Tested before a character is added, so a string of exactly max_token characters
            // still passes, as it does in the quick path.
            if (token.text.size() >= max_token)
                throw AsmError{token.line, token.column, "a string of more than 1 MiB"};
            if (d != '\\') {
                token.text += static_cast<char>(d);
                advance();
                continue;
            }
            // The place of the backslash, kept because the error below is found only after moving
            // past it.
            const unsigned esc_line = line_, esc_column = column_;
            advance();
            const int e = in_.peek();
            if (e == 'n' || e == 't' || e == 'r' || e == '"' || e == '\\' || e == '0') {
                token.text += e == 'n'   ? '\n'
                              : e == 't' ? '\t'
                              : e == 'r' ? '\r'
                              : e == '0' ? '\0'
                                         : static_cast<char>(e);
                advance();
                continue;
            }
            // low stays -1 unless `x` and two hex digits follow, so one test below covers an
            // unknown letter, a short \x and the end of the input.
            int high = -1, low = -1;
            if (e == 'x') {
                advance();
                high = hex_digit(in_.peek());
                if (high >= 0) {
                    advance();
                    low = hex_digit(in_.peek());
                }
            }
            if (low < 0)
                throw AsmError{
                    esc_line, esc_column,
                    "unknown escape in a string: use \\n \\t \\r \\0 \\\" \\\\ or \\xHH"};
            advance();
            // `\x41` gives 4 * 16 + 1 = 65, the letter A.
            token.text += static_cast<char>(high * 16 + low);
        }
    } else if (c == '{' || c == '}' || c == '(' || c == ')' || c == ':' || c == '*') {
        token.kind = Kind::punct;
        token.text = static_cast<char>(c);
        advance();
    } else if (is_word_char(c)) {
        token.kind = Kind::word;
        for (;;) {
            const std::string_view block = in_.buffered();
            std::size_t i = 0;
            while (i < block.size() && word_chars[static_cast<unsigned char>(block[i])])
                ++i;
            if (token.text.size() + i > max_token)
                throw AsmError{token.line, token.column, "a word of more than 1 MiB"};
            token.text.append(block.data(), i);
            column_ += static_cast<unsigned>(i);
            in_.skip(i);
            // A character that ends the word stops the loop, and so does an empty block, the end
            // of the input; otherwise the word goes on in the next block.
            if (i < block.size() || block.empty()) break;
        }
    } else {
        throw AsmError{line_, column_,
                       std::string("unexpected character '") + static_cast<char>(c) + "'"};
    }
}

// Appends the bytes of consecutive hex words to `out`, at most `room` of them. A word that is odd
// in length, too big for the room or not plainly finished inside the block is left unread, with
// the position at its start, so next() must be called after this to see what stopped it.
void Lexer::hex_words(std::vector<std::uint8_t>& out, std::size_t room) {
    for (;;) {
        const std::string_view block = in_.buffered();
        const char* const begin = block.data();
        const char* const end = begin + block.size();
        // The blanks before a word, then the word, then the blanks after it
        // up to what comes next, all inside the block; anything unsure is
        // left to next().
        const char* at = begin;
        // Working copies: the Lexer's own position is written back only together with the skip
        // below.
        unsigned line = line_, column = column_;
        auto blanks = [&](const char* p) {
            while (p != end && is_blank(*p)) {
                if (*p == ' ') {
                    const char* const stop = skip_spaces(p, end);
                    column += static_cast<unsigned>(stop - p);
                    p = stop;
                } else {
                    if (*p == '\n') {
                        ++line;
                        column = 1;
                    } else {
                        ++column;
                    }
                    ++p;
                }
            }
            return p;
        };
        at = blanks(at);
        bool whole = true;  // every word up to the block's end was taken
        while (at != end) {
            // Most data is bytes of two digits, or runs of them, a space
            // before the next: taken at once.
            if (end - at >= 4 && room != 0) {
                const int high = hex_values[static_cast<unsigned char>(at[0])];
                const int low = hex_values[static_cast<unsigned char>(at[1])];
                // Masked because high or low may be -1 here; the value is used only once the test
                // below has shown both to be digits.
                const auto byte = static_cast<std::uint8_t>((high & 0x0F) << 4 | (low & 0x0F));
                // A digit must follow the space: a `*` there would turn this pair into a run, as
                // in `00 *5`, and is left to the slower check.
                if ((high | low) >= 0 && at[2] == ' ' &&
                    hex_values[static_cast<unsigned char>(at[3])] >= 0) {
                    out.push_back(byte);
                    --room;
                    column += 3;
                    at += 3;
                    continue;
                }
                if ((high | low) >= 0 && at[2] == '*') {
                    const char* q = at + 3;
                    std::size_t count = 0;
                    // At most five digits, so the count cannot overflow; with a sixth, q[0] is not
                    // a space and the general way below takes the word.
                    while (q != end && *q >= '0' && *q <= '9' && q - at < 8) {
                        count = count * 10 + static_cast<unsigned>(*q - '0');
                        ++q;
                    }
                    if (count != 0 && count <= room && end - q >= 2 && q[0] == ' ' &&
                        hex_values[static_cast<unsigned char>(q[1])] >= 0) {
                        out.insert(out.end(), count, byte);
                        room -= count;
                        // For `00*16 FF` this is 6: the pair, the `*`, two digits and the space.
                        column += static_cast<unsigned>(q + 1 - at);
                        at = q + 1;
                        continue;
                    }
                }
            }
            const char* p = at;
            while (p != end && hex_values[static_cast<unsigned char>(*p)] >= 0)
                ++p;
            const std::size_t digits = static_cast<std::size_t>(p - at);
            // A run's count: decimal digits right after the `*`, few enough
            // that the value cannot overflow.
            std::uint64_t copies = 1;
            const char* word_end = p;
            if (p != end && *p == '*') {
                const char* q = p + 1;
                copies = 0;
                while (q != end && *q >= '0' && *q <= '9' && q - p <= 18) {
                    copies = copies * 10 + static_cast<unsigned>(*q - '0');
                    ++q;
                }
                if (q == p + 1) copies = 0;  // no count: left to next()
                word_end = q;
            }
            const unsigned word_line = line, word_column = column;
            column += static_cast<unsigned>(word_end - at);
            const char* const next = blanks(word_end);
            // Only the last byte of a word is repeated: `0102*3` is 4 / 2 + 2 = 4 bytes, 01 02 02
            // 02.
            const std::uint64_t bytes = digits / 2 + (copies == 0 ? 0 : copies - 1);
            // next == end means more digits or a `*` could follow in the next block. next ==
            // word_end means something other than a blank touches the word, such as `}`, a letter
            // or a 19th digit of the count. A `*` after blanks would change what the word means.
            if (digits == 0 || digits % 2 != 0 || copies == 0 || bytes > room || next == end ||
                next == word_end || *next == '*') {
                // The blanks after the word may have moved the position to a later line; it goes
                // back to the word, where next() will start.
                line = word_line;
                column = word_column;
                whole = false;
                break;
            }
            for (const char* d = at; d != p; d += 2)
                out.push_back(
                    static_cast<std::uint8_t>(hex_values[static_cast<unsigned char>(d[0])] << 4 |
                                              hex_values[static_cast<unsigned char>(d[1])]));
            // The word has at least two digits, so this is its own last byte and not one that was
            // in `out` before.
            const std::uint8_t last = out.back();
            out.insert(out.end(), static_cast<std::size_t>(copies - 1), last);
            room -= static_cast<std::size_t>(bytes);
            at = next;
        }
        line_ = line;
        column_ = column;
        in_.skip(static_cast<std::size_t>(at - begin));
        // A word is never taken up to the very end of the block, so at reaches end only when the
        // block held nothing but blanks; then the next block is tried.
        if (!whole || at != end || block.empty()) return;
    }
}

}  // namespace zok::format

// SPDX-License-Identifier: Apache-2.0
// zokasm's source read front to back in blocks, and its tokens one at a
// time, so that nothing needs the whole source at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "zokasm/assembler.h"

namespace zok::format {

// Characters of the source, from memory or a file. The assembler may read
// it twice: a regular file is read again in place, anything else (a pipe,
// a terminal) from a scratch copy the first reading fills.
class TextInput {
  public:
    explicit TextInput(std::string_view text);
    // From the file's current position on; a scratch copy goes to
    // `scratch_folder` (see open_scratch_file).
    explicit TextInput(std::FILE* file, const std::string& scratch_folder = {});
    // The most of a source that cannot be read twice that is copied: more
    // is a read error (EFBIG), so an endless pipe fills no disk.
    static constexpr std::uint64_t max_copied = std::uint64_t{4} << 30;
    ~TextInput();
    TextInput(const TextInput&) = delete;
    TextInput& operator=(const TextInput&) = delete;

    // The next character (0 to 255) without taking it, or -1 at the end.
    int peek() {
        if (cur_ == end_ && !refill()) return -1;
        return *cur_;
    }
    void skip() { ++cur_; }
    // The characters read and not yet taken (refilled when there are none);
    // empty at the end.
    std::string_view buffered() {
        if (cur_ == end_) refill();
        return {reinterpret_cast<const char*>(cur_), static_cast<std::size_t>(end_ - cur_)};
    }
    void skip(std::size_t n) { cur_ += n; }

    // Back to the start for a second reading; false when that cannot be.
    bool rewind();
    // An errno when the source (or its copy) could not be read or written.
    int error() const { return errno_; }

  private:
    bool refill();

    const unsigned char* cur_ = nullptr;
    const unsigned char* end_ = nullptr;
    std::string_view text_;
    std::FILE* file_ = nullptr;
    std::FILE* copy_ = nullptr;  // the scratch copy of a source that cannot be read twice
    bool from_copy_ = false;
    std::uint64_t copied_ = 0;
    off_t start_ = -1;  // where a regular file's source starts
    std::vector<unsigned char> block_;
    int errno_ = 0;
};

enum class Kind { word, string, punct, end };

struct Token {
    Kind kind = Kind::end;
    std::string text;  // a string's bytes after its escapes
    unsigned line = 0;
    unsigned column = 0;
};

class Lexer {
  public:
    explicit Lexer(TextInput& in) : in_(in) {}
    // The next token into `token`; throws AsmError.
    void next(Token& token);
    // Hex data straight from the source, as many words of it as are an even
    // number of hex digits, or such a word and a run count in decimal digits
    // (XX*COUNT, COUNT from 1), between blanks, at most `room` bytes,
    // appended to out. Stops before anything else, for next() to read. For
    // data statements, the bulk of a listing.
    void hex_words(std::vector<std::uint8_t>& out, std::size_t room);

  private:
    void advance();
    void skip_blanks();

    TextInput& in_;
    unsigned line_ = 1;
    unsigned column_ = 1;
};

}  // namespace zok::format

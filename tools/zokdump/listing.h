// SPDX-License-Identifier: Apache-2.0
// A program file as text in zokasm's language: what zokdump prints. The
// listing is written while the file is read, so memory does not grow with
// the file.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "zokformat/parser.h"

namespace zok::format {

struct DumpOutcome {
    ParseSummary summary;             // of the pass that listed: error, header word
    std::uint16_t computed_word = 0;  // CRC from offset 3 on, when the header has the word
    int read_errno = 0;               // the input could not be read; nothing was listed
    bool spool_failed = false;        // ... because the scratch copy could not be written
    int write_errno = 0;              // the listing could not be written; it stops there

    bool integrity_mismatch() const {
        const Header& h = summary.header;
        return summary.word_read && h.marker && h.word != 0 && h.word != computed_word;
    }
};

// Lists the program file read from `in` (from where it stands) to `out`.
// The listing begins with the file's size and its computed integrity word,
// so the input is read twice: a regular file in place, anything else (a
// pipe, a terminal, a device) through a scratch file without a name that
// the first reading fills; past the first byte that cannot be valid only
// the size and the word are taken, so a malformed endless input fills
// nothing. For a well-formed file zokasm turns the listing back into the
// same bytes; a malformed one is listed as far as it was read, and the
// listing ends with a comment naming the offset and the reason.
DumpOutcome dump_program(std::FILE* in, std::string_view file_name, std::FILE* out);

// The same for a file in memory.
std::string list_program(std::span<const std::uint8_t> file, std::string_view file_name,
                         DumpOutcome* outcome = nullptr);

// The one-line error text: "offset 0x0042 (66): reason".
std::string describe_error(const ParseError& error);

// Data bytes as the listing writes them: two hex digits each, runs of six
// or more equal bytes as XX*COUNT.
std::string hex_data(std::span<const std::uint8_t> data);

// A string literal for PRINT and COMMENT text and the tag.
std::string quoted(std::span<const std::uint8_t> text);

}  // namespace zok::format

// A program file as text in zokasm's language: what zokdump prints.
#pragma once

#include <span>
#include <string>

#include "zokformat/program.h"

namespace zok::format {

// The listing of a parsed file. For a well-formed file zokasm turns it back
// into the same bytes. For a malformed one it lists what was read and ends
// with a comment naming the offset and the reason.
std::string list_program(const ParseResult& parsed, std::string_view file_name);

// The one-line error text: "offset 0x0042 (66): reason".
std::string describe_error(const ParseError& error);

// Data bytes as the listing writes them: two hex digits each, runs of six
// or more equal bytes as XX*COUNT.
std::string hex_data(std::span<const std::uint8_t> data);

// A string literal for PRINT and COMMENT text and the tag.
std::string quoted(std::span<const std::uint8_t> text);

}  // namespace zok::format

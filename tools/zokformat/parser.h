// Reads a whole program file into a Program, as the player would read it,
// and stops at the first byte that cannot be valid.
#pragma once

#include <span>

#include "zokformat/program.h"

namespace zok::format {

// A file is well formed when the header is complete with a supported tag,
// the leading body byte is COMPRESSED or UNCOMPRESSED, and every opcode up
// to the ENDFILE (or ENDBLOCK) that ends the body reads without fault,
// including every repeat and try-loop body and the FILE_ESCAPE data of every
// pass. The integrity word is reported, not judged: the caller compares
// header.word with computed_word.
ParseResult parse_program(std::span<const std::uint8_t> file);

}  // namespace zok::format

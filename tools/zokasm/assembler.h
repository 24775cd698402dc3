// zokasm's language (the listing zokdump prints) to program file bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zokformat/number.h"

namespace zok::format {

struct AsmError {
    unsigned line = 0;
    unsigned column = 0;
    std::string message;
};

struct AsmResult {
    Bytes bytes;  // empty when there is an error
    std::optional<AsmError> error;
};

// Assembles a whole source. Unless the source uses the raw bytes form, the
// bytes are read back with the parser, and a file the player would find
// malformed is an error at the statement that holds the faulty byte.
AsmResult assemble(std::string_view source);

}  // namespace zok::format

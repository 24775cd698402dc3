// SPDX-License-Identifier: Apache-2.0
// zokasm's language (the listing zokdump prints) to program file bytes.
// The source is read front to back and the bytes written as they are
// assembled, so memory does not grow with the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "zokformat/number.h"

namespace zok::format {

// An error in the source, where it is.
struct AsmError {
    unsigned line = 0;
    unsigned column = 0;
    std::string message;
};

struct AsmResult {
    Bytes bytes;  // empty when there is an error
    std::optional<AsmError> error;
};

// Assembles a whole source in memory. Unless the source uses the raw bytes
// form, the bytes are read back with the parser, and a file the player
// would find malformed is an error at the statement that holds the faulty
// byte.
// The largest program file zokasm makes: a run XX*COUNT or an output
// beyond it is an error at its statement, so no source fills a disk.
inline constexpr std::uint64_t max_output = std::uint64_t{1} << 30;

AsmResult assemble(std::string_view source, std::uint64_t output_limit = max_output);

struct AsmOutcome {
    std::optional<AsmError> error;  // nothing was written to the output
    int read_errno = 0;             // the source could not be read
    int scratch_errno = 0;          // the scratch file could not be made or written
    int write_errno = 0;            // the output could not be written; it is cut short
};

// The same from `source` (from where it stands) to `out`. The bytes go to a
// scratch file without a name first, and to `out` only once they are
// complete, sealed and checked: on an error `out` gets nothing. When the
// check finds a fault the source is read a second time to name the
// statement: a regular file in place, anything else from a scratch copy.
// The scratch files go to `scratch_folder` (beside the output: see
// scratch_folder_for).
AsmOutcome assemble_file(std::FILE* source, std::FILE* out, const std::string& scratch_folder = {});

}  // namespace zok::format

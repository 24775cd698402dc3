// SPDX-License-Identifier: Apache-2.0
// A whole compilation: the checking pass over the input, then the writing
// pass into the output, committed only when everything succeeded.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "chain_target.h"
#include "source.h"
#include "writer.h"

namespace svf2zok {

struct Options {
    bool compressed = true;
    // The one device of a longer chain the file is written for.
    std::optional<ChainTarget> target{};
    // The SVF file's name in the COMMENT before each scan; empty: none.
    std::string line_comments{};
};

struct Diagnostic {
    bool error = true;
    Pos pos;  // line 0: about the file as a whole
    std::string message;
    // About the run rather than the input's text (a file that cannot be
    // opened or written, memory): the message names what it concerns.
    bool of_the_run = false;
};

struct Result {
    bool ok = false;
    // In file order; at most 20 errors, then one that counts the rest.
    std::vector<Diagnostic> diagnostics;
    std::uint32_t longest_scan = 0;
};

// "FILE:LINE:COLUMN: error: MESSAGE" for a fault at a place in the input,
// "FILE: error: MESSAGE" for one of the input as a whole, "svf2zok: error:
// MESSAGE" for one of the run.
std::string format_diagnostic(const std::string& file, const Diagnostic& d);

// in must be seekable (it is read twice); out must be seekable and open
// for writing. Nothing is written to out when the checking pass fails.
// out_name is the output's name in messages.
// in_name names the input in the progress line, which a terminal shows for
// each pass over an input of more than a few megabytes.
Result compile_stream(std::FILE* in, std::FILE* out, const Options& options,
                      const std::string& out_name = "the output", const std::string& in_name = "");

// Compiles in_path ("-": standard input) into out_path (see
// tools/common/output_file.h for what each kind of output gets). On any
// error nothing at out_path changes.
Result compile_file(const std::string& in_path, const std::string& out_path,
                    const Options& options);

// For tests: SVF text in memory to program file bytes (nullopt on error).
std::optional<Bytes> compile_text(const std::string& svf, const Options& options,
                                  Result* result = nullptr);

}  // namespace svf2zok

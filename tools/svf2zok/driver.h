// A whole compilation: the checking pass over the input, then the writing
// pass into a temporary file beside the output, renamed into place only
// when everything succeeded.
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
};

struct Diagnostic {
    bool error = true;
    Pos pos;  // line 0: about the file as a whole
    std::string message;
};

struct Result {
    bool ok = false;
    // In file order; at most 20 errors, then one that counts the rest.
    std::vector<Diagnostic> diagnostics;
    std::uint32_t longest_scan = 0;
};

// "FILE:LINE:COLUMN: error: MESSAGE" (or "FILE: error: ..." without a line).
std::string format_diagnostic(const std::string& file, const Diagnostic& d);

// in must be seekable (it is read twice); out must be seekable and open
// for writing. Nothing is written to out when the checking pass fails.
Result compile_stream(std::FILE* in, std::FILE* out, const Options& options);

// Compiles in_path into out_path. On any error out_path is not created and
// an earlier file of that name is left as it was.
Result compile_file(const std::string& in_path, const std::string& out_path,
                    const Options& options);

// For tests: SVF text in memory to program file bytes (nullopt on error).
std::optional<Bytes> compile_text(const std::string& svf, const Options& options,
                                  Result* result = nullptr);

}  // namespace svf2zok

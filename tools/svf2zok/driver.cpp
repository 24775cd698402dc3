// SPDX-License-Identifier: Apache-2.0
#include "driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/input_file.h"
#include "common/output_file.h"
#include "compiler.h"
#include "core/progress.h"

namespace svf2zok {

namespace {

// Errors listed one by one; past this many only counted.
constexpr std::size_t max_errors_listed = 20;

// One pass over the input; out null for the checking pass, which goes on
// after an error to report the others, and is the only pass that reports.
void run_pass(std::FILE* in, ProgramWriter* out, std::uint32_t scan_size, const Options& options,
              Result& result) {
    Source source(in, out != nullptr);
    source.on_command(check_command);
    // Counts each error, listed or not; warnings are neither counted nor capped.
    std::size_t errors = 0;
    const auto report = [&](bool error, Pos pos, const std::string& message) {
        if (out != nullptr) return;
        // The count goes up even when the message is dropped, so the closing line has the full
        // number: with 25 errors, 20 are listed and the last line says 5 more, 25 in all.
        if (error && errors++ >= max_errors_listed) return;
        result.diagnostics.push_back(Diagnostic{error, pos, message});
    };
    Compiler compiler(
        out, [&](Pos pos, const std::string& message) { report(false, pos, message); },
        options.target ? &*options.target : nullptr);
    if (out != nullptr) compiler.comment_lines(options.line_comments);
    // The checking pass gets 0 here, since the longest scan is known only once that pass has
    // ended; the writing pass gets the length it found.
    compiler.begin(scan_size);
    Statement statement;
    for (;;) {
        try {
            if (!source.next(statement)) break;
        } catch (const SvfError& e) {
            // In the writing pass the first error ends the run: it goes up to compile_stream,
            // which turns it into a diagnostic.
            if (out != nullptr) throw;
            report(true, e.pos(), e.what());
            // The statement was not read to completion, so the source has to move past it before
            // the loop can look for the next one.
            source.skip_statement();
            continue;
        }
        try {
            compiler.statement(statement);
        } catch (const SvfError& e) {
            if (out != nullptr) throw;
            // No skip here: next() has already returned the whole statement, and only its
            // compilation failed.
            report(true, e.pos(), e.what());
        }
    }
    // Outside the try blocks, so an SvfError from here leaves run_pass in either pass;
    // compile_stream adds it to the diagnostics already collected.
    compiler.end();
    result.longest_scan = compiler.longest_scan();
    if (errors > max_errors_listed) {
        result.diagnostics.push_back(Diagnostic{true,
                                                {},
                                                std::to_string(errors - max_errors_listed) +
                                                    " more errors not listed (" +
                                                    std::to_string(errors) + " in all)"});
    }
}

// Below this, a pass is over before anyone would look at a progress line.
constexpr std::uint64_t progress_above = 4u << 20;

// The progress line of one pass over the input, taken off the terminal at
// the end of the pass, whatever ends it.
class PassProgress {
  public:
    PassProgress(std::FILE* in, const std::string& in_name, int pass) {
        struct stat info {};
        // Without a name, or for input that is not a regular file of more than 4 MiB, no line is
        // begun. The destructor still calls progress_end(), which must therefore accept a call
        // with nothing begun.
        if (in_name.empty() || ::fstat(::fileno(in), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<std::uint64_t>(info.st_size) <= progress_above) {
            return;
        }
        // The label is a member so that the pointer given to progress_begin() stays valid until
        // the destructor has called progress_end().
        label_ = in_name;
        label_.append(", pass ").append(std::to_string(pass)).append(" of 2");
        zok::progress_begin(label_.c_str(), static_cast<std::uint64_t>(info.st_size));
    }
    ~PassProgress() { zok::progress_end(); }
    // A copy would call progress_end() a second time, possibly while the line is still in use.
    PassProgress(const PassProgress&) = delete;
    PassProgress& operator=(const PassProgress&) = delete;

  private:
    std::string label_;
};

bool has_error(const Result& result) {
    return std::any_of(result.diagnostics.begin(), result.diagnostics.end(),
                       [](const Diagnostic& d) { return d.error; });
}

}  // namespace

std::string format_diagnostic(const std::string& file, const Diagnostic& d) {
    const char* kind = d.error ? "error: " : "warning: ";
    if (d.of_the_run) return std::string("svf2zok: ").append(kind).append(d.message);
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // a literal plus a temporary string.
    std::string text = file;
    if (d.pos.line != 0) {
        text.append(":").append(std::to_string(d.pos.line));
        text.append(":").append(std::to_string(d.pos.column));
    }
    return text.append(": ").append(kind).append(d.message);
}

// Needs an input that can seek and stands at its start, since the second pass rewinds to offset 0.
// When this fails during or after the second pass, the output may hold part of a program file, so
// callers must check ok before using it.
Result compile_stream(std::FILE* in, std::FILE* out, const Options& options,
                      const std::string& out_name, const std::string& in_name) {
    Result result;
    try {
        {
            const PassProgress progress(in, in_name, 1);
            run_pass(in, nullptr, 0, options, result);
        }
        // Warnings alone do not stop the run; they stay in the result next to ok.
        if (has_error(result)) return result;
        if (std::fseek(in, 0, SEEK_SET) != 0) {
            result.diagnostics.push_back({true, {}, "cannot read the input a second time", true});
            return result;
        }
        ProgramWriter writer(out, options.compressed);
        // The second pass fills a result of its own, so the diagnostics and longest scan of the
        // checking pass are kept as they are.
        Result second;
        {
            const PassProgress progress(in, in_name, 2);
            run_pass(in, &writer, result.longest_scan, options, second);
        }
        if (!writer.finish()) {
            std::string message = "cannot write ";
            message.append(out_name).append(": ").append(std::strerror(errno));
            result.diagnostics.push_back({true, {}, message, true});
            return result;
        }
    } catch (const SvfError& e) {
        result.diagnostics.push_back({true, e.pos(), e.what()});
        // Diagnostics gathered before the exception are still in the result, because run_pass
        // writes to it by reference.
        return result;
    } catch (const std::bad_alloc&) {
        result.diagnostics.push_back({true, {}, "out of memory", true});
        return result;
    }
    result.ok = true;
    return result;
}

namespace {

// The program file is patched at offset 1 once its integrity word is
// known: an output that cannot seek gets it through an anonymous
// temporary file.
Result compile_into(std::FILE* in, const std::string& in_name, zok::tools::OutputFile& out,
                    const Options& options) {
    if (out.seekable()) return compile_stream(in, out.stream(), options, out.name(), in_name);
    Result result;
    // Clears ok, which a successful compile may already have set, and keeps the warnings collected
    // so far.
    auto fail = [&result, &out](const char* what) {
        std::string message = what;
        message.append(" ").append(out.name()).append(": ").append(std::strerror(errno));
        result.ok = false;
        result.diagnostics.push_back({true, {}, message, true});
        return result;
    };
    std::FILE* spool = std::tmpfile();
    if (spool == nullptr) return fail("cannot make a temporary file for");
    result = compile_stream(in, spool, options, out.name(), in_name);
    // Nothing is copied after a failed compile, so the real output receives no partial program
    // file.
    if (result.ok) {
        // Static to keep 64 KiB off the stack; the buffer is shared, so two threads must not copy
        // at the same time.
        static char block[1 << 16];
        std::size_t got = 0;
        const bool rewound = std::fseek(spool, 0, SEEK_SET) == 0;
        // A write that fails is reported by the commit.
        bool written = true;
        while (rewound && written && (got = std::fread(block, 1, sizeof block, spool)) > 0)
            written = out.write(block, got);
        // fread returns 0 both at the end of the file and on a read error; only ferror tells a
        // complete copy from a cut one.
        if (!rewound || std::ferror(spool)) {
            std::fclose(spool);
            return fail("cannot copy the program file to");
        }
    }
    std::fclose(spool);
    return result;
}

}  // namespace

Result compile_file(const std::string& in_path, const std::string& out_path,
                    const Options& options) {
    Result result;
    std::string error;
    auto fail = [&result](const std::string& message) {
        result.ok = false;
        result.diagnostics.push_back({true, {}, message, true});
        return result;
    };
    zok::tools::InputFile in;
    if (!in.open(in_path, error)) return fail(error);
    struct stat info {};
    // Two passes need an input that can be rewound, which a pipe or terminal cannot be. Standard
    // input is let through here, and in.spool() runs before the first pass.
    if (!in.is_stdin() && (::fstat(::fileno(in.stream()), &info) != 0 || !S_ISREG(info.st_mode))) {
        return fail(std::string(in_path).append(
            " is not a regular file, and svf2zok reads its input twice: give it as standard input "
            "(-) instead"));
    }
    zok::tools::OutputFile out;
    if (!out.open(out_path, error, {::fileno(in.stream())})) return fail(error);
    if (!in.spool(error)) return fail(error);
    result = compile_into(in.stream(), zok::tools::input_name(in_path), out, options);
    // A failed compile returns before the commit, so out is destroyed uncommitted.
    if (!result.ok) return result;
    if (!out.commit(error)) return fail(error);
    return result;
}

// Gives the program file's bytes, or nothing on failure; the diagnostics then reach the caller
// only through result_out, which may be null.
std::optional<Bytes> compile_text(const std::string& svf, const Options& options,
                                  Result* result_out) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    Result result;
    std::optional<Bytes> bytes;
    // The conditions run in order, so no null stream is written to. Empty text passes: fwrite
    // returns 0, which equals its size.
    if (in != nullptr && out != nullptr &&
        std::fwrite(svf.data(), 1, svf.size(), in) == svf.size() && std::fflush(in) == 0 &&
        std::fseek(in, 0, SEEK_SET) == 0) {
        result = compile_stream(in, out, options);
        if (result.ok) {
            Bytes data;
            // The writer leaves the stream at some other offset, so it is rewound before reading
            // the file from its first byte.
            std::fseek(out, 0, SEEK_SET);
            unsigned char block[65536];
            std::size_t got = 0;
            while ((got = std::fread(block, 1, sizeof block, out)) > 0) {
                data.insert(data.end(), block, block + got);
            }
            bytes = std::move(data);
        }
    } else {
        result.diagnostics.push_back({true, {}, "cannot make temporary files", true});
    }
    // Either stream may be null if its tmpfile() failed, and fclose must not be given a null
    // pointer.
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) std::fclose(out);
    if (result_out != nullptr) *result_out = std::move(result);
    return bytes;
}

}  // namespace svf2zok

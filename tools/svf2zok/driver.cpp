#include "driver.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "compiler.h"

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
    std::size_t errors = 0;
    const auto report = [&](bool error, Pos pos, const std::string& message) {
        if (out != nullptr) return;
        if (error && errors++ >= max_errors_listed) return;
        result.diagnostics.push_back(Diagnostic{error, pos, message});
    };
    Compiler compiler(
        out, [&](Pos pos, const std::string& message) { report(false, pos, message); },
        options.target ? &*options.target : nullptr);
    compiler.begin(scan_size);
    Statement statement;
    for (;;) {
        try {
            if (!source.next(statement)) break;
        } catch (const SvfError& e) {
            if (out != nullptr) throw;
            report(true, e.pos(), e.what());
            source.skip_statement();
            continue;
        }
        try {
            compiler.statement(statement);
        } catch (const SvfError& e) {
            if (out != nullptr) throw;
            report(true, e.pos(), e.what());
        }
    }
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

bool has_error(const Result& result) {
    return std::any_of(result.diagnostics.begin(), result.diagnostics.end(),
                       [](const Diagnostic& d) { return d.error; });
}

}  // namespace

std::string format_diagnostic(const std::string& file, const Diagnostic& d) {
    std::string text = file;
    if (d.pos.line != 0) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
        // on a literal plus a temporary string.
        text.append(":").append(std::to_string(d.pos.line));
        text.append(":").append(std::to_string(d.pos.column));
    }
    text += d.error ? ": error: " : ": warning: ";
    return text + d.message;
}

Result compile_stream(std::FILE* in, std::FILE* out, const Options& options) {
    Result result;
    try {
        run_pass(in, nullptr, 0, options, result);
        if (has_error(result)) return result;
        if (std::fseek(in, 0, SEEK_SET) != 0) {
            result.diagnostics.push_back({true, {}, "cannot read the file a second time"});
            return result;
        }
        ProgramWriter writer(out, options.compressed);
        Result second;
        run_pass(in, &writer, result.longest_scan, options, second);
        if (!writer.finish()) {
            result.diagnostics.push_back(
                {true, {}, std::string("cannot write the output: ") + std::strerror(errno)});
            return result;
        }
    } catch (const SvfError& e) {
        result.diagnostics.push_back({true, e.pos(), e.what()});
        return result;
    } catch (const std::bad_alloc&) {
        result.diagnostics.push_back({true, {}, "out of memory"});
        return result;
    }
    result.ok = true;
    return result;
}

Result compile_file(const std::string& in_path, const std::string& out_path,
                    const Options& options) {
    Result result;
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_regular_file(in_path, ec)) {
        result.diagnostics.push_back(
            {true, {}, ec || !fs::exists(in_path) ? "no such file" : "not a regular file"});
        return result;
    }
    std::FILE* in = std::fopen(in_path.c_str(), "rb");
    if (in == nullptr) {
        result.diagnostics.push_back(
            {true, {}, std::string("cannot open: ") + std::strerror(errno)});
        return result;
    }
    // The output is written beside its final name and renamed into place,
    // so a failed compilation never leaves a file there.
    const fs::path target(out_path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp =
        (dir / std::string(".").append(target.filename().string()).append(".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        std::fclose(in);
        result.diagnostics.push_back(
            {true, {}, "cannot create " + out_path + ": " + std::strerror(errno)});
        return result;
    }
    std::FILE* out = ::fdopen(fd, "w+b");
    result = compile_stream(in, out, options);
    std::fclose(in);
    const bool closed = std::fclose(out) == 0;
    if (result.ok && !closed) {
        result.ok = false;
        result.diagnostics.push_back(
            {true, {}, "cannot write " + out_path + ": " + std::strerror(errno)});
    }
    if (result.ok) {
        fs::rename(temp, target, ec);
        if (ec) {
            result.ok = false;
            result.diagnostics.push_back(
                {true, {}, "cannot create " + out_path + ": " + ec.message()});
        } else {
            // mkstemp makes the file private; a program file is not secret.
            fs::permissions(target,
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read,
                            ec);
        }
    }
    if (!result.ok) fs::remove(temp, ec);
    return result;
}

std::optional<Bytes> compile_text(const std::string& svf, const Options& options,
                                  Result* result_out) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    Result result;
    std::optional<Bytes> bytes;
    if (in != nullptr && out != nullptr &&
        std::fwrite(svf.data(), 1, svf.size(), in) == svf.size() && std::fflush(in) == 0 &&
        std::fseek(in, 0, SEEK_SET) == 0) {
        result = compile_stream(in, out, options);
        if (result.ok) {
            Bytes data;
            std::fseek(out, 0, SEEK_SET);
            unsigned char block[65536];
            std::size_t got = 0;
            while ((got = std::fread(block, 1, sizeof block, out)) > 0) {
                data.insert(data.end(), block, block + got);
            }
            bytes = std::move(data);
        }
    } else {
        result.diagnostics.push_back({true, {}, "cannot make temporary files"});
    }
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) std::fclose(out);
    if (result_out != nullptr) *result_out = std::move(result);
    return bytes;
}

}  // namespace svf2zok

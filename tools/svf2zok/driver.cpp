#include "driver.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "compiler.h"

namespace svf2zok {

namespace {

// One pass over the input; out null for the checking pass.
void run_pass(std::FILE* in, ProgramWriter* out, std::uint32_t scan_size, Result& result) {
    Source source(in, out != nullptr);
    source.on_command(check_command);
    Compiler compiler(out, [&result](Pos pos, const std::string& message) {
        result.diagnostics.push_back(Diagnostic{false, pos, message});
    });
    compiler.begin(scan_size);
    Statement statement;
    while (source.next(statement))
        compiler.statement(statement);
    compiler.end();
    result.longest_scan = compiler.longest_scan();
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
        run_pass(in, nullptr, 0, result);
        if (std::fseek(in, 0, SEEK_SET) != 0) {
            result.diagnostics.push_back({true, {}, "cannot read the file a second time"});
            return result;
        }
        ProgramWriter writer(out, options.compressed);
        Result second;
        run_pass(in, &writer, result.longest_scan, second);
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

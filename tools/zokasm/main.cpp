// zokasm FILE.zasm -o FILE.zok: a program file from its text form.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "zokasm/assembler.h"

int main(int argc, char** argv) {
    CLI::App app{
        "zokasm: assembles a program file (.zok) from its text form, the language zokdump\n"
        "lists in (docs/zasm.md). On an error it names the line and column, writes no output\n"
        "file and exits 1; usage errors exit 2.",
        "zokasm"};
    std::string input, output;
    app.add_option("FILE", input, "source to assemble (.zasm)")->required();
    app.add_option("-o,--output", output, "program file to write")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    std::FILE* in = std::fopen(input.c_str(), "rb");
    std::error_code ignored;
    if (in == nullptr || std::filesystem::is_directory(input, ignored)) {
        if (in != nullptr) std::fclose(in);
        std::fprintf(stderr, "zokasm: cannot open %s\n", input.c_str());
        return 1;
    }
    // Written under another name first, so that a failed write leaves no
    // partial program file behind.
    const std::string partial = output + ".partial";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        std::fprintf(stderr, "zokasm: cannot write %s\n", output.c_str());
        return 1;
    }
    const zok::format::AsmOutcome outcome = zok::format::assemble_file(in, out);
    std::fclose(in);
    const bool closed = std::fclose(out) == 0;
    int status = 0;
    if (outcome.error) {
        std::fprintf(stderr, "%s:%u:%u: error: %s\n", input.c_str(), outcome.error->line,
                     outcome.error->column, outcome.error->message.c_str());
        status = 1;
    } else if (outcome.read_errno != 0) {
        std::fprintf(stderr, "zokasm: cannot read %s: %s\n", input.c_str(),
                     std::strerror(outcome.read_errno));
        status = 1;
    } else if (outcome.scratch_errno != 0) {
        std::fprintf(stderr, "zokasm: cannot use a temporary file: %s\n",
                     std::strerror(outcome.scratch_errno));
        status = 1;
    } else if (outcome.write_errno != 0 || !closed ||
               std::rename(partial.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "zokasm: cannot write %s\n", output.c_str());
        status = 1;
    }
    if (status != 0) std::remove(partial.c_str());
    return status;
}

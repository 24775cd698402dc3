// zokasm FILE.zasm -o FILE.zok: a program file from its text form.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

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
    try {
        std::ifstream in(input, std::ios::binary);
        if (!in || std::filesystem::is_directory(input)) {
            std::fprintf(stderr, "zokasm: cannot open %s\n", input.c_str());
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        const zok::format::AsmResult result = zok::format::assemble(text.str());
        if (result.error) {
            std::fprintf(stderr, "%s:%u:%u: error: %s\n", input.c_str(), result.error->line,
                         result.error->column, result.error->message.c_str());
            return 1;
        }
        // Written under another name first, so that a failed write leaves no
        // partial program file behind.
        const std::string partial = output + ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(result.bytes.data()),
                      static_cast<std::streamsize>(result.bytes.size()));
            if (!out.flush()) {
                std::remove(partial.c_str());
                std::fprintf(stderr, "zokasm: cannot write %s\n", output.c_str());
                return 1;
            }
        }
        if (std::rename(partial.c_str(), output.c_str()) != 0) {
            std::remove(partial.c_str());
            std::fprintf(stderr, "zokasm: cannot write %s\n", output.c_str());
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zokasm: %s\n", e.what());
        return 1;
    }
}

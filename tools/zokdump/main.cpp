// zokdump FILE.zok: the listing of a program file in zokasm's language.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "zokdump/listing.h"
#include "zokformat/parser.h"

int main(int argc, char** argv) {
    CLI::App app{
        "zokdump: lists a program file (.zok) as text in zokasm's language: header, integrity\n"
        "word, tag, every opcode with its offset and operands, scan data with its encoding,\n"
        "repeat and try-loop bodies, FILE_ESCAPE data per pass. zokasm turns the listing back\n"
        "into the same bytes. Exit 0 for a well-formed file, 1 for a malformed one (the\n"
        "listing then ends at the first byte that cannot be valid), 2 for usage errors.",
        "zokdump"};
    std::string path;
    app.add_option("FILE", path, "program file to list")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in || std::filesystem::is_directory(path)) {
            std::fprintf(stderr, "zokdump: cannot open %s\n", path.c_str());
            return 1;
        }
        const zok::format::Bytes file((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        const zok::format::ParseResult parsed = zok::format::parse_program(file);
        std::cout << zok::format::list_program(parsed, path);
        std::cout.flush();
        if (parsed.error) {
            std::fprintf(stderr, "zokdump: %s: malformed at %s\n", path.c_str(),
                         zok::format::describe_error(*parsed.error).c_str());
            return 1;
        }
        if (parsed.program.header.marker && parsed.program.header.word != 0 &&
            parsed.program.header.word != parsed.computed_word) {
            std::fprintf(stderr,
                         "zokdump: %s: integrity word 0x%04X stored, 0x%04X computed: the player "
                         "refuses this file\n",
                         path.c_str(), parsed.program.header.word, parsed.computed_word);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zokdump: %s: %s\n", path.c_str(), e.what());
        return 1;
    }
}

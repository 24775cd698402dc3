// zokdump FILE.zok: the listing of a program file in zokasm's language.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "zokdump/listing.h"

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
    std::FILE* in = std::fopen(path.c_str(), "rb");
    std::error_code ignored;
    if (in == nullptr || std::filesystem::is_directory(path, ignored)) {
        if (in != nullptr) std::fclose(in);
        std::fprintf(stderr, "zokdump: cannot open %s\n", path.c_str());
        return 1;
    }
    const zok::format::DumpOutcome outcome = zok::format::dump_program(in, path, stdout);
    std::fclose(in);
    if (std::fflush(stdout) != 0 && outcome.write_errno == 0) {
        std::fprintf(stderr, "zokdump: cannot write the listing: %s\n", std::strerror(errno));
        return 1;
    }
    if (outcome.write_errno != 0) {
        std::fprintf(stderr, "zokdump: cannot write the listing: %s\n",
                     std::strerror(outcome.write_errno));
        return 1;
    }
    if (outcome.read_errno != 0) {
        std::fprintf(stderr, "zokdump: cannot read %s%s: %s\n", path.c_str(),
                     outcome.spool_failed ? " into a temporary file" : "",
                     std::strerror(outcome.read_errno));
        return 1;
    }
    const zok::format::ParseSummary& parsed = outcome.summary;
    if (parsed.error) {
        std::fprintf(stderr, "zokdump: %s: malformed at %s\n", path.c_str(),
                     zok::format::describe_error(*parsed.error).c_str());
        return 1;
    }
    if (outcome.integrity_mismatch()) {
        std::fprintf(stderr,
                     "zokdump: %s: integrity word 0x%04X stored, 0x%04X computed: the player "
                     "refuses this file\n",
                     path.c_str(), parsed.header.word, outcome.computed_word);
        return 1;
    }
    return 0;
}

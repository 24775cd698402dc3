// SPDX-License-Identifier: Apache-2.0
// zokdump FILE.zok: the listing of a program file in zokasm's language.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/cli.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "zokdump/listing.h"

int main(int argc, char** argv) {
    CLI::App app{
        "Lists a program file (.zok) as text in zokasm's language: header, integrity\n"
        "word, tag, every opcode with its offset and operands, scan data with its encoding,\n"
        "repeat and try-loop bodies, FILE_ESCAPE data per pass. zokasm turns the listing back\n"
        "into the same bytes. Exit 0 for a well-formed file, 1 for a malformed one (the\n"
        "listing then ends at the first byte that cannot be valid) or a file that cannot be\n"
        "read or written, 2 for usage errors.",
        "zokdump"};
    zok::tools::configure(app, "zokdump [-q|-v] FILE.zok [-o LISTING]");
    std::string path;
    std::string output_path = "-";
    app.add_option("FILE", path, "program file to list ('-' for standard input)")
        ->required()
        ->check(zok::tools::non_empty())
        ->type_name("FILE.zok");
    app.add_option("-o,--output", output_path,
                   "file to write the listing to (default '-', standard output)")
        ->check(zok::tools::non_empty())
        ->type_name("LISTING");
    zok::tools::Verbosity verbosity = zok::tools::Verbosity::normal;
    zok::tools::add_verbosity(app, verbosity);
    if (const auto code = zok::tools::parse(app, argc, argv)) return *code;

    std::string error;
    zok::tools::InputFile in;
    zok::tools::OutputFile out;
    if (!in.open(path, error) || !out.open(output_path, error, {fileno(in.stream())})) {
        std::fprintf(stderr, "zokdump: %s\n", error.c_str());
        return 1;
    }
    const std::string& name = in.name();
    const zok::format::DumpOutcome outcome =
        zok::format::dump_program(in.stream(), name, out.stream());
    // A listing cut short by a failed write is still a listing as far as it
    // goes; the commit reports the failure.
    if (!out.commit(error)) {
        std::fprintf(stderr, "zokdump: %s\n", error.c_str());
        return 1;
    }
    if (outcome.read_errno != 0) {
        std::fprintf(stderr, "zokdump: cannot read %s%s: %s\n", name.c_str(),
                     outcome.spool_failed ? " into a temporary file" : "",
                     std::strerror(outcome.read_errno));
        return 1;
    }
    const zok::format::ParseSummary& parsed = outcome.summary;
    if (parsed.error) {
        std::fprintf(stderr, "zokdump: %s: malformed at %s\n", name.c_str(),
                     zok::format::describe_error(*parsed.error).c_str());
        return 1;
    }
    if (outcome.integrity_mismatch()) {
        std::fprintf(stderr,
                     "zokdump: %s: integrity word 0x%04X stored, 0x%04X computed: the player "
                     "refuses this file\n",
                     name.c_str(), parsed.header.word, outcome.computed_word);
        return 1;
    }
    if (verbosity == zok::tools::Verbosity::verbose) {
        const zok::format::Header& h = parsed.header;
        std::string tag = h.has_tag ? std::string(h.tag.begin(), h.tag.end()) : "(none)";
        for (char& c : tag)
            if (c < 0x20 || c > 0x7E) c = '?';
        std::fprintf(stderr, "zokdump: %s: %llu bytes, tag %s, ", name.c_str(),
                     static_cast<unsigned long long>(parsed.size), tag.c_str());
        if (h.marker) {
            std::fprintf(stderr, "integrity word 0x%04X stored, 0x%04X computed\n", h.word,
                         outcome.computed_word);
        } else {
            std::fprintf(stderr, "no integrity word\n");
        }
    }
    return 0;
}

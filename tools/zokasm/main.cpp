// SPDX-License-Identifier: Apache-2.0
// zokasm FILE.zasm [-o FILE.zok]: a program file from its text form.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/cli.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "zokasm/assembler.h"
#include "zokformat/scratch_file.h"

// Runs one assembly from command line to exit status. The options settle the two names, the input
// and output are opened, assemble_file() reads from one stream and writes to the other, and its
// outcome becomes a message on stderr and a status. commit() comes only after the outcome's three
// failure fields are found clear, so each earlier return leaves the output uncommitted.
int main(int argc, char** argv) {
    CLI::App app{
        "Assembles a program file (.zok) from its text form, the language zokdump\n"
        "lists in (docs/zasm.md). On an error it names the line and column, writes no output\n"
        "file and exits 1; usage errors exit 2.",
        "zokasm"};
    zok::tools::configure(app, "zokasm [-q|-v] FILE.zasm [-o FILE.zok]");
    // CLI11 keeps references to these and fills them during the parse, so they are empty until
    // then.
    std::string input, output;
    app.add_option("FILE", input, "source to assemble ('-' for standard input)")
        ->required()
        ->check(zok::tools::non_empty())
        ->type_name("FILE.zasm");
    app.add_option("-o,--output", output,
                   "program file to write ('-' for standard output; default: FILE with .zasm "
                   "replaced by .zok, standard output for standard input)")
        ->check(zok::tools::non_empty())
        ->type_name("FILE.zok");
    zok::tools::Verbosity verbosity = zok::tools::Verbosity::normal;
    zok::tools::add_verbosity(app, verbosity);
    if (const auto code = zok::tools::parse(app, argc, argv)) return *code;
    // Counts uses of the option, so this must follow the parse; input "-" gives output "-".
    if (app.count("--output") == 0) {
        output = input == "-" ? "-" : zok::tools::derived_output_name(input, ".zasm");
    }

    std::string error;
    zok::tools::InputFile in;
    zok::tools::OutputFile out;
    // The order matters: || opens the input first, so in.stream() is there for fileno(), and a
    // failed input leaves the output unopened.
    if (!in.open(input, error) || !out.open(output, error, {fileno(in.stream())})) {
        std::fprintf(stderr, "zokasm: %s\n", error.c_str());
        return 1;
    }
    // The output gets the bytes only once they are complete and checked; on
    // an error it is discarded and whatever was at its path stays.
    // Its scratch files go beside the output, where the output takes room.
    const zok::format::AsmOutcome outcome = zok::format::assemble_file(
        in.stream(), out.stream(), zok::format::scratch_folder_for(output));
    // Only the first failure found is reported, a source error with its position before the two
    // errno values.
    if (outcome.error) {
        std::fprintf(stderr, "%s:%u:%u: error: %s\n", in.name().c_str(), outcome.error->line,
                     outcome.error->column, outcome.error->message.c_str());
        return 1;
    }
    if (outcome.read_errno != 0) {
        std::fprintf(stderr, "zokasm: cannot read %s: %s\n", in.name().c_str(),
                     std::strerror(outcome.read_errno));
        return 1;
    }
    if (outcome.scratch_errno != 0) {
        std::fprintf(stderr, "zokasm: cannot use a temporary file: %s\n",
                     std::strerror(outcome.scratch_errno));
        return 1;
    }
    if (!out.commit(error)) {
        std::fprintf(stderr, "zokasm: %s\n", error.c_str());
        return 1;
    }
    // After the commit, so the note is never printed for a file that failed to be put in place.
    if (verbosity == zok::tools::Verbosity::verbose) zok::tools::note_written("zokasm", output);
    return 0;
}

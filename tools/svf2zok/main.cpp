// SPDX-License-Identifier: Apache-2.0
// svf2zok: compiles an SVF file into a program file for the player.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "core/progress.h"
#include "driver.h"

namespace {

// Ignores the case of ASCII letters whatever the locale: "A.ZOK" passes, "zok" is too short, and
// the bare name ".zok" passes.
bool ends_with_zok(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".zok";
}

// The name the COMMENTs give: the file's own name without its folders, of
// which a person knows where it is, cut to its end when long.
std::string comment_name(const std::string& path) {
    constexpr std::size_t longest = 100;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string name = path.substr(path.find_last_of('/') + 1);
    // A name of 130 bytes loses its first 30, which keeps the extension and the end of the name.
    if (name.size() > longest) name.erase(0, name.size() - longest);
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Compiles an SVF file (Serial Vector Format, as design tools export it) into a zok "
        "program file.\nErrors name the file, line and column and leave no output file.",
        "svf2zok"};
    zok::tools::configure(
        app,
        "svf2zok [-q|-v] IN.svf [-o OUT.zok] [--uncompressed] [--no-line-comments] [--chain "
        "CHAIN.toml --device DEVICE]");
    const CLI::Validator& non_empty = zok::tools::non_empty();
    std::string input;
    std::string output;
    bool uncompressed = false;
    app.add_option("IN.svf", input, "SVF file ('-' for standard input)")
        ->required()
        ->check(non_empty)
        ->type_name("FILE");
    app.add_option("-o,--output", output,
                   "Program file to write ('-' for standard output; default: the input's name "
                   "with .svf replaced by .zok, standard output for standard input)")
        ->check(non_empty)
        ->type_name("OUT.zok");
    app.add_flag("--uncompressed", uncompressed,
                 "Store scan data as plain bytes instead of the smallest of the five encodings");
    bool no_line_comments = false;
    app.add_flag("--no-line-comments", no_line_comments,
                 "Write no COMMENT naming the SVF file and line before each scan (the player "
                 "names the last one when a compare fails)");
    std::string chain_file;
    std::string device;
    auto* chain_option =
        app.add_option("--chain", chain_file,
                       "Chain file (zok-sim's format) of the chain the file's device sits in")
            ->check(non_empty)
            ->type_name("CHAIN.toml");
    auto* device_option =
        app.add_option("--device", device,
                       "The device of --chain the file is for, by name or position (0 nearest "
                       "TDI); the others are held in BYPASS")
            ->check(non_empty)
            ->type_name("NAME|POSITION");
    chain_option->needs(device_option);
    device_option->needs(chain_option);
    zok::tools::Verbosity verbosity = zok::tools::Verbosity::normal;
    zok::tools::add_verbosity(app, verbosity);
    // Usage errors exit 2, as they do for every tool; a file that fails
    // exits 1.
    if (const auto code = zok::tools::parse(app, argc, argv)) return *code;
    const bool quiet = verbosity == zok::tools::Verbosity::quiet;

    if (app.count("--output") == 0) {
        output = input == "-" ? "-" : zok::tools::derived_output_name(input, ".svf");
    }
    if (output != "-" && !ends_with_zok(output) && !quiet) {
        std::fprintf(stderr, "svf2zok: warning: %s does not end in .zok, which zok requires\n",
                     output.c_str());
    }
    svf2zok::Options options;
    options.compressed = !uncompressed;
    if (!no_line_comments) options.line_comments = comment_name(zok::tools::input_name(input));
    if (chain_option->count() > 0) {
        std::string error;
        std::vector<std::string> warnings;
        const auto chain = svf2zok::read_chain_file(chain_file, error, &warnings);
        for (const std::string& warning : warnings) {
            if (!quiet) std::fprintf(stderr, "svf2zok: --chain: %s\n", warning.c_str());
        }
        if (chain) options.target = svf2zok::find_target(*chain, device, error);
        if (!options.target) {
            std::fprintf(stderr, "svf2zok: error: %s: %s\n", chain ? "--device" : "--chain",
                         error.c_str());
            return zok::tools::EXIT_USAGE;
        }
    }
    // Progress for someone at a terminal; each pass erases its line. -v
    // shows it in a log too, -q nowhere.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (!quiet && terminal) zok::progress_set_mode(zok::PROGRESS_REDRAW);
    if (verbosity == zok::tools::Verbosity::verbose && !terminal)
        zok::progress_set_mode(zok::PROGRESS_LINES);
    const svf2zok::Result result = svf2zok::compile_file(input, output, options);
    const std::string name = zok::tools::input_name(input);
    for (const svf2zok::Diagnostic& d : result.diagnostics) {
        if (quiet && !d.error) continue;
        std::fprintf(stderr, "%s\n", svf2zok::format_diagnostic(name, d).c_str());
    }
    if (result.ok && verbosity == zok::tools::Verbosity::verbose) {
        zok::tools::note_written("svf2zok", output);
        std::fprintf(stderr, "svf2zok: the longest scan is %lu bits\n",
                     static_cast<unsigned long>(result.longest_scan));
    }
    return result.ok ? 0 : 1;
}

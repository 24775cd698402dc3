// svf2zok: compiles an SVF file into a program file for the player.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "driver.h"
#include "sim/chain/chain.h"

namespace {

bool ends_with_zok(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".zok";
}

// IN.svf gives IN.zok; any other name gets .zok appended.
std::string default_output(const std::string& input) {
    std::string base = input;
    if (base.size() > 4) {
        std::string tail = base.substr(base.size() - 4);
        for (char& c : tail)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail == ".svf") base.resize(base.size() - 4);
    }
    return base + ".zok";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Compiles an SVF file (Serial Vector Format, as design tools export it) into a zok "
        "program file.\nErrors name the file, line and column and leave no output file.",
        "svf2zok"};
    std::string input;
    std::string output;
    bool uncompressed = false;
    app.add_option("input", input, "SVF file")->required()->type_name("IN.svf");
    app.add_option("-o,--output", output,
                   "Program file to write (default: the input's name with .zok)")
        ->type_name("OUT.zok");
    app.add_flag("--uncompressed", uncompressed,
                 "Store scan data as plain bytes instead of the smallest of the five encodings");
    std::string chain_file;
    std::string device;
    auto* chain_option =
        app.add_option("--chain", chain_file,
                       "Chain file (zok-sim's format) of the chain the file's device sits in")
            ->type_name("CHAIN.toml");
    auto* device_option =
        app.add_option("--device", device,
                       "The device of --chain the file is for, by name or position (0 nearest "
                       "TDI); the others are held in BYPASS")
            ->type_name("NAME|POSITION");
    chain_option->needs(device_option);
    device_option->needs(chain_option);
    app.set_version_flag("--version", "svf2zok 12.1");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version end well; any other usage error exits 2, as
        // zokdump and zokasm do, apart from the 1 of a file that fails.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    if (output.empty()) output = default_output(input);
    if (!ends_with_zok(output)) {
        std::fprintf(stderr, "svf2zok: warning: %s does not end in .zok, which zok requires\n",
                     output.c_str());
    }
    svf2zok::Options options;
    options.compressed = !uncompressed;
    if (chain_option->count() > 0) {
        std::string error;
        const auto chain = zok::sim::parse_chain_file(chain_file, error);
        if (chain) options.target = svf2zok::find_target(*chain, device, error);
        if (!options.target) {
            std::fprintf(stderr, "svf2zok: error: %s: %s\n", chain ? "--device" : "--chain",
                         error.c_str());
            return 2;
        }
    }
    const svf2zok::Result result = svf2zok::compile_file(input, output, options);
    for (const svf2zok::Diagnostic& d : result.diagnostics) {
        std::fprintf(stderr, "%s\n", svf2zok::format_diagnostic(input, d).c_str());
    }
    return result.ok ? 0 : 1;
}

// SPDX-License-Identifier: Apache-2.0
#include "common/cli.h"

#include <cstdio>
#include <memory>

namespace zok::tools {

namespace {

// Gives command-line tools common help, version, error and verbosity behaviour on top of CLI11.
// configure() installs the texts and belongs before parse(), whose app.exit() call prints them.
// Both parse() overloads go through parse_with(), which turns CLI11's exceptions into an optional
// exit code.
class UsageFormatter : public CLI::Formatter {
  public:
    explicit UsageFormatter(std::string usage) : usage_(std::move(usage)) {}
    std::string make_usage(const CLI::App*, std::string) const override {
        std::string line = "Usage: ";
        line.append(usage_).append("\n");
        return line;
    }

  private:
    std::string usage_;
};

template <typename Parse>
std::optional<int> parse_with(CLI::App& app, Parse&& run) {
    try {
        try {
            run();
        } catch (const CLI::RequiredError&) {
            // CLI11 checks what is missing before what is left over, so a
            // misspelt option would be reported as a missing input: an
            // argument that nothing took is the fault to name.
            const std::vector<std::string> extra = app.remaining();
            if (extra.empty()) throw;
            throw CLI::ExtrasError(extra);
        }
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version. exit() prints the matching text and returns
        // 0 for those; its other codes all become EXIT_USAGE.
        const int code = app.exit(e);
        return code == 0 ? 0 : EXIT_USAGE;
    }
    return std::nullopt;
}

}  // namespace

void configure(CLI::App& app, const std::string& usage) {
    app.formatter(std::make_shared<UsageFormatter>(usage));
    // The name is copied into the version text here, so it must be set before this call. The
    // failure message reads it only when an error occurs.
    std::string version = app.get_name();
    version.append(" ").append(VERSION).append("\n").append(COPYRIGHT_AND_LICENCE);
    app.set_version_flag("--version", version, "Print the version and exit");
    app.failure_message([](const CLI::App* a, const CLI::Error& e) {
        std::string line = a->get_name();
        line.append(": ").append(e.what()).append(" (see ").append(a->get_name());
        return line.append(" --help)\n");
    });
}

std::optional<int> parse(CLI::App& app, int argc, char** argv) {
    return parse_with(app, [&] { app.parse(argc, argv); });
}

std::optional<int> parse(CLI::App& app, std::vector<std::string> reversed_args) {
    return parse_with(app, [&] { app.parse(reversed_args); });
}

void add_verbosity(CLI::App& app, Verbosity& verbosity) {
    // The callbacks write only when a flag is given, so the caller's initial value is the default.
    // They hold a reference, so verbosity must outlive the parsing.
    auto* quiet = app.add_flag_callback(
        "-q,--quiet", [&verbosity] { verbosity = Verbosity::quiet; },
        "Errors only on standard error: no warnings, no progress, no notes");
    app.add_flag_callback(
           "-v,--verbose", [&verbosity] { verbosity = Verbosity::verbose; },
           "A line of detail on standard error about each file done")
        ->excludes(quiet);
}

const CLI::Validator& non_empty() {
    static const CLI::Validator validator(
        [](std::string& value) {
            // CLI11 takes an empty string as success and any other as the error message.
            return value.empty() ? std::string("the value is empty") : std::string();
        },
        "", "NON_EMPTY");
    return validator;
}

}  // namespace zok::tools

// SPDX-License-Identifier: Apache-2.0
// What the command lines of the tools around the player share: one version,
// a usage line of their own, messages that start with the tool's name, and
// no empty values.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/version.h"

namespace zok::tools {

inline constexpr const char* VERSION = ZOK_PROJECT_VERSION;

// The exit code of every usage error.
inline constexpr int EXIT_USAGE = 2;

// --help shows "Usage: USAGE" as its one usage line; --version prints
// "NAME VERSION" and the copyright and licence lines; a parse error is one line "NAME: message" on
// standard error. NAME is app's name.
void configure(CLI::App& app, const std::string& usage);

// Parses the command line: nullopt to go on, otherwise the exit code (0
// after --help or --version, EXIT_USAGE after a parse error, which has been
// reported).
std::optional<int> parse(CLI::App& app, int argc, char** argv);
// The same over arguments in CLI11's reversed order.
std::optional<int> parse(CLI::App& app, std::vector<std::string> reversed_args);

// How much a tool says on standard error besides its errors: -q errors
// only (no warnings, no progress, no notes), -v a line of detail about
// what it did.
enum class Verbosity { quiet, normal, verbose };
// Adds -q/--quiet and -v/--verbose, which exclude each other.
void add_verbosity(CLI::App& app, Verbosity& verbosity);

// For options and positionals that name a file or an address: an empty
// value names nothing and is refused.
const CLI::Validator& non_empty();

}  // namespace zok::tools

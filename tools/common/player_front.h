// SPDX-License-Identifier: Apache-2.0
// The front end that the players of the host (zok-sim, zok-remote) put
// before zok's own: their options lead the command line, each beginning
// with "--"; the first other argument, or a "--", begins the arguments of
// zok, which go unchanged to the same run driver as on the board.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "core/progress.h"

namespace zok::tools {

struct PlayerCommandLine {
    // The tool's own arguments, in CLI11's reversed order.
    std::vector<std::string> tool_args;
    // Where zok's arguments begin in argv: the first program file (after a
    // "--", if given), or argc when there is none.
    int first_file = 0;
    // The player's own options found among the tool's (--report FILE), in
    // order with their values: run_player hands them on to zok's front end.
    std::vector<char*> player_options;
};

// `with_value`: the tool options that take the next argument as their
// value. So "-t 100" is never taken for a tool option, and a misspelt tool
// option is refused instead of being run as a file name.
// `short_flags`: the tool's one-dash flags (-q, -v), which zok takes for
// no argument of its own. The player's own "--" options (--report) are kept
// for the player wherever they stand among the tool's.
PlayerCommandLine split_player_command_line(int argc, char** argv,
                                            const std::vector<std::string>& with_value,
                                            const std::vector<std::string>& short_flags = {});

// --progress and --no-progress, which exclude each other; the flags
// player_progress_mode takes.
void add_progress_flags(CLI::App& app, bool& progress, bool& no_progress);

// Progress is redrawn on a terminal and is a line every few seconds in a
// log; by default it is shown only on a terminal that no trace goes to.
ProgressMode player_progress_mode(bool progress, bool no_progress, bool trace_on_stderr);

// zok's run over the player's options of the last split and
// argv[first_file..] with argv[0] as its name: its exit code, with
// standard output flushed. The run report shows the whole argv.
int run_player(int argc, char** argv, int first_file);

}  // namespace zok::tools

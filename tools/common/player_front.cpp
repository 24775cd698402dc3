// SPDX-License-Identifier: Apache-2.0
#include "common/player_front.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "frontend/run_driver.h"
#include "frontend/run_report.h"

namespace zok::tools {

namespace {

// The player's options of the last split, for run_player.
std::vector<char*> split_player_options;

}  // namespace

PlayerCommandLine split_player_command_line(int argc, char** argv,
                                            const std::vector<std::string>& with_value,
                                            const std::vector<std::string>& short_flags) {
    PlayerCommandLine line;
    std::vector<std::string> tool_args;  // in order
    int first_zok = 1;
    while (first_zok < argc) {
        const std::string arg = argv[first_zok];
        if (arg == "--") break;
        const bool short_flag =
            std::find(short_flags.begin(), short_flags.end(), arg) != short_flags.end();
        if (arg.rfind("--", 0) != 0 && !short_flag) break;
        if (const int values = player_option_values(argv[first_zok]); values >= 0) {
            for (int v = 0; v <= values && first_zok < argc; ++v)
                line.player_options.push_back(argv[first_zok++]);
            continue;
        }
        tool_args.push_back(arg);
        ++first_zok;
        const bool takes_value =
            std::find(with_value.begin(), with_value.end(), arg) != with_value.end();
        if (takes_value && first_zok < argc) tool_args.emplace_back(argv[first_zok++]);
    }
    line.tool_args.assign(tool_args.rbegin(), tool_args.rend());
    split_player_options = line.player_options;
    line.first_file =
        first_zok + (first_zok < argc && std::string(argv[first_zok]) == "--" ? 1 : 0);
    return line;
}

void add_progress_flags(CLI::App& app, bool& progress, bool& no_progress) {
    auto* shown = app.add_flag("--progress", progress,
                               "Show the progress of each program file on standard error even "
                               "when it is no terminal: then one line every few seconds");
    app.add_flag("--no-progress", no_progress, "Show no progress, not even on a terminal")
        ->excludes(shown);
}

ProgressMode player_progress_mode(bool progress, bool no_progress, bool trace_on_stderr) {
    if (no_progress) return PROGRESS_OFF;
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (progress) return terminal ? PROGRESS_REDRAW : PROGRESS_LINES;
    if (!terminal || trace_on_stderr) return PROGRESS_OFF;
    return PROGRESS_REDRAW;
}

int run_player(int argc, char** argv, int first_file) {
    std::vector<char*> zok_argv;
    zok_argv.push_back(argv[0]);
    zok_argv.insert(zok_argv.end(), split_player_options.begin(), split_player_options.end());
    report_set_command_line(argc, argv);
    for (int i = first_file; i < argc; ++i)
        zok_argv.push_back(argv[i]);
    zok_argv.push_back(nullptr);
    const int code = zok_main(static_cast<int>(zok_argv.size() - 1), zok_argv.data());
    std::fflush(stdout);
    return code;
}

}  // namespace zok::tools

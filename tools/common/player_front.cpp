// SPDX-License-Identifier: Apache-2.0
#include "common/player_front.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "frontend/run_driver.h"

namespace zok::tools {

PlayerCommandLine split_player_command_line(int argc, char** argv,
                                            const std::vector<std::string>& with_value) {
    int first_zok = 1;
    while (first_zok < argc) {
        const std::string arg = argv[first_zok];
        if (arg == "--") break;
        if (arg.rfind("--", 0) != 0) break;
        ++first_zok;
        const bool takes_value =
            std::find(with_value.begin(), with_value.end(), arg) != with_value.end();
        if (takes_value && first_zok < argc) ++first_zok;
    }
    PlayerCommandLine line;
    for (int i = first_zok - 1; i >= 1; --i)
        line.tool_args.emplace_back(argv[i]);
    line.first_file =
        first_zok + (first_zok < argc && std::string(argv[first_zok]) == "--" ? 1 : 0);
    return line;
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
    for (int i = first_file; i < argc; ++i)
        zok_argv.push_back(argv[i]);
    zok_argv.push_back(nullptr);
    const int code = zok_main(static_cast<int>(zok_argv.size() - 1), zok_argv.data());
    std::fflush(stdout);
    return code;
}

}  // namespace zok::tools

// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <cstring>

#include "board/board_info.h"
#include "board/gpio.h"
#include "board/terminal.h"
#include "core/progress.h"
#include "core/version.h"
#include "frontend/run_driver.h"

int main(int argc, char** argv) {
    // An option beyond the player's command line, alone: no banner, and the
    // board is not touched.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zok %s\n%s\n", zok::PROJECT_VERSION, zok::COPYRIGHT_AND_LICENCE);
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
    }
    // Progress only for someone at a terminal: scripts see what they always saw.
    if (zok::standard_error_is_terminal()) zok::progress_set_mode(zok::PROGRESS_REDRAW);
    // The board's own options lead and begin with "--"; what follows them is
    // the player's command line, which keeps its meaning. Any other "--"
    // argument is left to the player, which refuses it as it always did.
    if (argc >= 2 && std::strcmp(argv[1], "--board-info") == 0) {
        if (argc > 2) {
            std::printf("Error: --board-info runs nothing, yet %s was given\n\n", argv[2]);
            return 1;
        }
        return zok::board_info();
    }
    int first = 1;
    while (first < argc && std::strcmp(argv[first], "--fast-pins") == 0) {
        zok::fast_pins = true;
        ++first;
    }
    argv[first - 1] = argv[0];
    return zok::zok_main(argc - first + 1, argv + first - 1);
}

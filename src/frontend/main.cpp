// SPDX-License-Identifier: Apache-2.0
#include "board/terminal.h"
#include "core/progress.h"
#include "frontend/run_driver.h"

int main(int argc, char** argv) {
    // Progress only for someone at a terminal: scripts see what they always saw.
    if (zok::standard_error_is_terminal()) zok::progress_set_mode(zok::PROGRESS_REDRAW);
    return zok::zok_main(argc, argv);
}

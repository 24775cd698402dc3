// SPDX-License-Identifier: Apache-2.0
// zok-sink: the whole player, front end included, on the sink platform. A
// run of it times what zok-sim adds to the player: the same command line
// against a board that costs nothing.
#include "frontend/run_driver.h"

int main(int argc, char** argv) {
    return zok::zok_main(argc, argv);
}

// SPDX-License-Identifier: Apache-2.0
// One program file, from the first byte to the verdict.
#include <cstdio>

#include "fuzz/player_run.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // PRINT text and display data are not what is being tested.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zok::fuzz::run_files({std::vector<std::uint8_t>(data, data + size)});
    return 0;
}

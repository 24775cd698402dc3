// Two program files in one run, so that the state one leaves for the next
// (end states, header lengths, frequency, flags, the TAP state) is fuzzed
// too. The first two bytes give the length of the first file.
#include <cstdio>

#include "fuzz/player_run.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::size_t first =
        static_cast<std::size_t>(data[0]) | (static_cast<std::size_t>(data[1]) << 8);
    const std::size_t rest = size - 2;
    if (first > rest) first = rest;
    const std::uint8_t* begin = data + 2;
    zok::fuzz::run_files({std::vector<std::uint8_t>(begin, begin + first),
                          std::vector<std::uint8_t>(begin + first, begin + rest)});
    return 0;
}

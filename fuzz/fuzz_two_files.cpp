// SPDX-License-Identifier: Apache-2.0
// Two program files in one run, so that the state one leaves for the next
// (end states, header lengths, frequency, flags, the TAP state) is fuzzed
// too. The input is the first file, the separator, then the second, so that
// seeds are two example files joined by it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fuzz/player_run.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char separator[] = "ZOK-NEXT-FILE";
    const std::uint8_t* end = data + size;
    const auto* sep = reinterpret_cast<const std::uint8_t*>(separator);
    const std::uint8_t* at = std::search(data, end, sep, sep + std::strlen(separator));
    const std::uint8_t* second = at == end ? end : at + std::strlen(separator);
    zok::fuzz::run_files(
        {std::vector<std::uint8_t>(data, at), std::vector<std::uint8_t>(second, end)});
    return 0;
}

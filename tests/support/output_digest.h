// SPDX-License-Identifier: Apache-2.0
// A short digest of a whole output, for tests that pin outputs too long to
// write out in a table of cases.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zok::test {

// Length and FNV-1a hash: enough to tell any two outputs apart, short
// enough to pin outputs of a hundred kilobytes in a table.
inline std::string digest(const std::string& bytes) {
    std::uint64_t h = 0xCBF29CE484222325u;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3u;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%zu:%016llx", bytes.size(),
                  static_cast<unsigned long long>(h));
    return text;
}

}  // namespace zok::test

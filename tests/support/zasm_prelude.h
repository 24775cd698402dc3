// SPDX-License-Identifier: Apache-2.0
// The head of a program file in the assembler's language as the tests of
// whole runs write it: integrity word computed, the version tag, an
// uncompressed body, end states Run-Test/Idle, scan buffers of `scansize`
// bits.
#pragma once

#include <string>

namespace zok::test {

inline std::string zasm_prelude(unsigned scansize) {
    return "integrity computed\n"
           "tag \"____12.1\"\n"
           "body uncompressed\n"
           "endir idle\n"
           "enddr idle\n"
           "scansize " +
           std::to_string(scansize) + "\n";
}

}  // namespace zok::test

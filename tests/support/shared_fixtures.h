// SPDX-License-Identifier: Apache-2.0
// The shared fixtures: real SVF files of design tools and BSDL files of
// device makers, kept beside the repository in ../shared/fixtures and never
// copied into it. A test that reads them skips without them, and says why:
// ctest lists it as skipped, and its output (ctest -V) gives this reason.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zok::test {

// Empty when the folder is there; else why a test that reads it skips.
inline std::string shared_fixtures_missing(const std::filesystem::path& folder) {
    if (std::filesystem::is_directory(folder)) return "";
    return "the shared fixtures are not at " + folder.lexically_normal().string() +
           ": this test reads real SVF or BSDL files that are kept beside the repository "
           "(../shared/fixtures), not in it (README.md, \"Tests that need the shared fixtures\")";
}

}  // namespace zok::test

// Ends the test as skipped, with the reason, when the folder is missing.
#define ZOK_SKIP_WITHOUT_SHARED_FIXTURES(folder)                                              \
    do {                                                                                      \
        const std::string zok_fixtures_reason = ::zok::test::shared_fixtures_missing(folder); \
        if (!zok_fixtures_reason.empty()) GTEST_SKIP() << zok_fixtures_reason;                \
    } while (false)

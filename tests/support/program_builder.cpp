// SPDX-License-Identifier: Apache-2.0
#include "support/program_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "core/byte_source.h"
#include "interp/dispatcher.h"
#include "support/process_temp_dir.h"

namespace zok::test {

// Puts bytes into files and can run them through the dispatcher. Each test gets a subfolder named
// after it, so the same file name in two tests does not clash. Problems are recorded with
// ADD_FAILURE, which does not stop the test, so callers still get a usable return value: temp_dir,
// for one, never returns null.
const char* temp_dir() {
    const char* dir = process_temp_dir();
    if (dir == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return "/nonexistent";
    }
    return dir;
}

std::string write_temp(const Bytes& bytes, const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = temp_dir();
    if (info != nullptr) {
        std::string test = std::string(info->test_suite_name()) + "." + info->name();
        // Parameterized names hold slashes: "Suite/0.Runs/1" becomes the single folder
        // "Suite_0.Runs_1".
        for (char& c : test) {
            if (c == '/' || c == '<' || c == '>' || c == ' ') c = '_';
        }
        folder.append("/").append(test);
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string path = folder + "/" + name;
    // "wb" truncates, so a second call with the same name in one test replaces the file.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        ADD_FAILURE() << "cannot write " << path;
        return path;
    }
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

std::int8_t dispatch_bytes(const Bytes& body) {
    const std::string path = write_temp(body, "body.bin");
    // The stream must be open before dispatch_opcodes() reads from it.
    if (!stream_open(path.c_str())) {
        ADD_FAILURE() << "cannot open " << path;
        return 0;
    }
    return dispatch_opcodes();
}

}  // namespace zok::test

#include "support/program_builder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/byte_source.h"
#include "interp/dispatcher.h"

namespace zok::test {

namespace {

// The folder's path lives in a plain array: the exit handler that removes
// the folder may run after static objects are destroyed.
char process_dir[4096];

void remove_process_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(process_dir, ignored);
}

}  // namespace

const char* temp_dir() {
    if (process_dir[0] == '\0') {
        std::error_code error;
        const std::string pattern =
            (std::filesystem::temp_directory_path(error) / "zok-tests-XXXXXX").string();
        if (pattern.size() < sizeof process_dir) {
            std::memcpy(process_dir, pattern.c_str(), pattern.size() + 1);
            if (::mkdtemp(process_dir) != nullptr) {
                std::atexit(remove_process_dir);
            } else {
                process_dir[0] = '\0';
            }
        }
        if (process_dir[0] == '\0') {
            ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
            return "/nonexistent";
        }
    }
    return process_dir;
}

std::string write_temp(const Bytes& bytes, const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = temp_dir();
    if (info != nullptr) {
        std::string test = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : test) {
            if (c == '/' || c == '<' || c == '>' || c == ' ') c = '_';
        }
        folder.append("/").append(test);
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string path = folder + "/" + name;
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
    if (!stream_open(path.c_str())) {
        ADD_FAILURE() << "cannot open " << path;
        return 0;
    }
    return dispatch_opcodes();
}

}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
#include "support/process_temp_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace zok::test {

namespace {

// The path lives in a plain array: the exit handler that removes the
// folder may run after static objects are destroyed.
char folder[4096];
bool tried = false;

void remove_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

const char* process_temp_dir() {
    if (tried) return process_temp_dir_in(nullptr);
    std::error_code error;
    return process_temp_dir_in(std::filesystem::temp_directory_path(error).c_str());
}

const char* process_temp_dir_in(const char* parent) {
    if (!tried) {
        tried = true;
        const std::string pattern = (std::filesystem::path(parent) / "zok-XXXXXX").string();
        if (pattern.size() < sizeof folder) {
            std::memcpy(folder, pattern.c_str(), pattern.size() + 1);
            if (::mkdtemp(folder) != nullptr) {
                std::atexit(remove_folder);
            } else {
                folder[0] = '\0';
            }
        }
    }
    return folder[0] != '\0' ? folder : nullptr;
}

}  // namespace zok::test

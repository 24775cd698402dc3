// SPDX-License-Identifier: Apache-2.0
#include "sandbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/process.h"

namespace zok::test {

namespace fs = std::filesystem;

// Makes a uniquely named directory under the system's temporary path, lets a test put files in and
// read them back by relative name, and deletes the tree on destruction. An empty path_ marks a
// failed creation, and the destructor then does nothing.
Sandbox::Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "zok-sandbox-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make " << pattern;
        return;
    }
    path_ = pattern;
}

Sandbox::~Sandbox() {
    if (path_.empty()) return;
    std::error_code error;
    // A read-only directory inside keeps remove_all out unless it is made
    // writable again first.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        // is_directory follows links, so without the symlink test the chmod would reach a link's
        // target, perhaps outside the sandbox.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            // Done before the increment, which is what opens this directory to descend into it.
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
    fs::remove_all(path_, error);
}

void Sandbox::write(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the caller goes on.
    std::ofstream(at(name), std::ios::binary) << bytes;
}

std::string Sandbox::read(const std::string& name) const {
    return read_file(at(name));
}

std::string Sandbox::leftovers() const {
    std::string names;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(path_, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        // rfind from position 0 can match only there, making this a prefix test: ".a" counts,
        // "a.b" does not.
        if (it->path().filename().string().rfind('.', 0) == 0) {
            names.append(it->path().string()).append(" ");
        }
    }
    return names;
}

}  // namespace zok::test

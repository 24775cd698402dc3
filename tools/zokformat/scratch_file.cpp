// SPDX-License-Identifier: Apache-2.0
#include "zokformat/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zok::format {

namespace {

int scratch_in(const std::string& dir) {
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        // No O_TMPFILE on this file system: a fresh name, removed at once.
        std::string name = dir;
        name.append("/.zok-scratch-XXXXXX");
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        ::unlink(name.c_str());
    }
    return fd;
}

}  // namespace

std::FILE* open_scratch_file(const std::string& folder) {
    int fd = folder.empty() ? -1 : scratch_in(folder);
    if (fd < 0) {
        const char* env = std::getenv("TMPDIR");
        fd = scratch_in(env != nullptr && *env != '\0' ? env : "/tmp");
    }
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

std::string scratch_folder_for(const std::string& path) {
    if (path.empty() || path == "-") return {};
    std::error_code error;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
    if (error) return {};
    const auto type = std::filesystem::status(target, error).type();
    if (type != std::filesystem::file_type::regular &&
        type != std::filesystem::file_type::not_found)
        return {};
    const std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

}  // namespace zok::format

// SPDX-License-Identifier: Apache-2.0
#include "sim/chain/text_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zok::sim::detail {

// Loads a file into a string under a byte bound, checked by fstat before reading and again by the
// bytes actually read. Both checks report through one message. It gives the bound in whole MiB,
// rounded down.
std::string too_large_error(const std::string& path, std::size_t max_bytes, std::string_view what) {
    return std::string(path)
        .append(": larger than ")
        .append(std::to_string(max_bytes >> 20))
        .append(" MiB: no ")
        .append(what)
        .append(" is that large");
}

bool read_text_file(const std::string& path, std::size_t max_bytes, std::string_view what,
                    std::string& text, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        std::fclose(file);
        error = too_large_error(path, max_bytes, what);
        return false;
    }
    text.clear();
    char buffer[8192];
    std::size_t got = 0;
    // Exactly max_bytes still passes the test, so one more read tells a file that ends there from
    // a longer one. The text can overshoot by at most one buffer, 8192 bytes.
    while (text.size() <= max_bytes && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int read_errno = errno;
    std::fclose(file);
    if (failed) {
        error = path + ": cannot read: " + std::strerror(read_errno);
        return false;
    }
    if (text.size() > max_bytes) {
        error = too_large_error(path, max_bytes, what);
        return false;
    }
    return true;
}

}  // namespace zok::sim::detail

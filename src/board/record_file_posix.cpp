// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board/record_file.h"

namespace zok {

int record_file_open(const char* path, const char** reason) {
    if (std::strcmp(path, "-") == 0) return STDERR_FILENO;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        *reason = std::strerror(EISDIR);
        return -1;
    }
    return fd;
}

bool record_file_is(int fd, const char* path) {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd, &open_file) == 0 && S_ISREG(open_file.st_mode) &&
           ::stat(path, &named) == 0 && named.st_dev == open_file.st_dev &&
           named.st_ino == open_file.st_ino;
}

bool record_file_append(int fd, const char* data, std::size_t length, const char** reason) {
    // One write takes the whole line unless the file cannot grow by that
    // much; the rest is tried once more only to learn why.
    std::size_t done = 0;
    int error = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (done == length) return true;
    // A part of the record went out (the disk filled, a file size limit):
    // with O_APPEND it ends the file, so the file is cut back to where the
    // record began, unless another writer has appended after it meanwhile.
    if (done > 0) {
        struct stat info {};
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        const auto part = static_cast<off_t>(done);
        if (end >= part && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_size == end) {
            (void)::ftruncate(fd, end - part);
        }
    }
    *reason = std::strerror(error);
    return false;
}

void record_file_close(int fd) {
    if (fd > STDERR_FILENO) ::close(fd);
}

}  // namespace zok

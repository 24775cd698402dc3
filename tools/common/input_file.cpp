// SPDX-License-Identifier: Apache-2.0
#include "common/input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace zok::tools {

namespace {

// Reads a tool's input through one FILE pointer, whether it is a named file, standard input or a
// temporary copy. open() comes first, then spool() if the input must be seekable, and then the
// reading. Failures return false with a message built from the errno.
std::string failure(const char* what, const std::string& name, int error_number) {
    std::string text = what;
    text.append(" ").append(name).append(": ").append(std::strerror(error_number));
    return text;
}

}  // namespace

std::string input_name(const std::string& path) {
    return path == "-" ? "<stdin>" : path;
}

InputFile::~InputFile() {
    // Standard input belongs to the process, so it is left open.
    if (file_ != nullptr && file_ != stdin) std::fclose(file_);
}

bool InputFile::open(const std::string& path, std::string& error) {
    name_ = input_name(path);
    if (path == "-") {
        file_ = stdin;
        return true;
    }
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        error = failure("cannot open", name_, errno);
        return false;
    }
    // fopen opens a directory for reading; the first read would fail with
    // a less helpful reason.
    struct stat info {};
    if (::fstat(::fileno(file_), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = failure("cannot open", name_, EISDIR);
        // The stream stays in file_ here, and the destructor closes it.
        return false;
    }
    return true;
}

bool InputFile::spool(std::string& error) {
    struct stat info {};
    if (::fstat(::fileno(file_), &info) == 0 && S_ISREG(info.st_mode)) return true;
    std::FILE* copy = std::tmpfile();
    if (copy == nullptr) {
        error = failure("cannot spool", name_, errno);
        return false;
    }
    // Static storage keeps 64 KiB off the stack, but it is shared by all calls, so two threads
    // must not spool at once.
    static char block[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file_)) > 0) {
        if (std::fwrite(block, 1, got, copy) != got) {
            error = failure("cannot spool", name_, errno);
            std::fclose(copy);
            return false;
        }
    }
    if (std::ferror(file_)) {
        error = failure("cannot read", name_, errno);
        std::fclose(copy);
        return false;
    }
    // Flushing brings out delayed write errors while the copy can still be refused, and rewinding
    // lets the reader start at its first byte.
    if (std::fflush(copy) != 0 || std::fseek(copy, 0, SEEK_SET) != 0) {
        error = failure("cannot spool", name_, errno);
        std::fclose(copy);
        return false;
    }
    if (file_ != stdin) std::fclose(file_);
    // The copy takes over only once it is complete. From here is_stdin() is false, and the
    // destructor closes the copy.
    file_ = copy;
    return true;
}

bool InputFile::read_all(std::string& text, std::string& error) {
    static char block[1 << 16];
    std::size_t got = 0;
    // Appends to whatever text already holds. After a read error, the part read so far stays in
    // it.
    while ((got = std::fread(block, 1, sizeof block, file_)) > 0)
        text.append(block, got);
    if (std::ferror(file_)) {
        error = failure("cannot read", name_, errno);
        return false;
    }
    return true;
}

}  // namespace zok::tools

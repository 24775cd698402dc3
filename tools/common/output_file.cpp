// SPDX-License-Identifier: Apache-2.0
#include "common/output_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>

#include "common/signal_cleanup.h"

namespace zok::tools {

namespace {

namespace fs = std::filesystem;

// The descriptor that a name in this process's /proc/PID/fd folder stands
// for (what /dev/stdout, /dev/fd/N and /proc/self/fd/N lead to); -1 for any
// other name.
int descriptor_named(const std::string& path) {
    const fs::path name(path);
    std::error_code error;
    const fs::path folder = fs::canonical(name.has_parent_path() ? name.parent_path() : ".", error);
    if (error) return -1;
    const std::string own = std::string("/proc/").append(std::to_string(::getpid()));
    const std::string f = folder.string();
    const bool fd_folder = f == own + "/fd" || (f.rfind(own + "/task/", 0) == 0 && f.size() > 3 &&
                                                f.compare(f.size() - 3, 3, "/fd") == 0);
    const std::string number = name.filename().string();
    if (!fd_folder || number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(number);
}

// Follows symbolic links to the path that is finally written: an existing
// node, or a name that does not exist yet, or an open descriptor of this
// process (`descriptor`, else -1). 0 or the errno of the failure.
int resolve_links(const std::string& path, std::string& resolved, int& descriptor) {
    std::string current = path;
    descriptor = -1;
    for (int hops = 0; hops < 40; ++hops) {
        // Such a link leads to whatever the descriptor has open, perhaps a
        // file opened for appending or one already removed: the descriptor
        // itself is the output, never a file put in place of its target.
        if ((descriptor = descriptor_named(current)) >= 0) return 0;
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno != ENOENT) return errno;
            resolved = current;
            return 0;
        }
        if (!S_ISLNK(info.st_mode)) {
            resolved = current;
            return 0;
        }
        std::string link(static_cast<std::size_t>(info.st_size) + 256, '\0');
        const ssize_t size = ::readlink(current.c_str(), link.data(), link.size());
        if (size < 0) return errno;
        link.resize(static_cast<std::size_t>(size));
        const fs::path target(link);
        current = target.is_absolute() ? link : (fs::path(current).parent_path() / target).string();
    }
    return ELOOP;
}

int connect_socket(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_an_input(const struct stat& output, std::initializer_list<int> fds,
                 const std::vector<std::string>& paths) {
    struct stat input {};
    for (int fd : fds) {
        if (::fstat(fd, &input) == 0 && same_file(output, input)) return true;
    }
    for (const std::string& path : paths) {
        if (::stat(path.c_str(), &input) == 0 && same_file(output, input)) return true;
    }
    return false;
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

OutputFile::~OutputFile() {
    discard();
}

std::string OutputFile::failure(int error_number) const {
    std::string text = "cannot write ";
    text.append(name_).append(": ").append(std::strerror(error_number));
    return text;
}

bool OutputFile::open(const std::string& path, std::string& error,
                      std::initializer_list<int> input_fds, const OutputOptions& options) {
    discard();
    write_errno_ = 0;
    if (path == "-") {
        kind_ = Kind::standard;
        file_ = options.dash_fd == 2 ? stderr : stdout;
        name_ = options.dash_fd == 2 ? "<stderr>" : "<stdout>";
        return true;
    }
    name_ = path;
    int descriptor = -1;
    if (const int e = resolve_links(path, target_, descriptor); e != 0) {
        error = failure(e);
        return false;
    }
    if (descriptor >= 0) return open_descriptor(descriptor, error, input_fds, options);
    // What the kernel finds at the path, following every link itself.
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) {
        error = failure(errno);
        return false;
    }
    if (exists && S_ISDIR(info.st_mode)) {
        error = failure(EISDIR);
        return false;
    }
    if (exists && S_ISREG(info.st_mode) && is_an_input(info, input_fds, options.input_paths)) {
        error = "cannot write ";
        error.append(name_).append(": it is an input file");
        return false;
    }
    // A device, FIFO or socket is a channel, not a file to replace:
    // renaming over it would turn the node into a regular file. So is a
    // link that only the kernel can follow (/dev/stdout, /proc/self/fd/N):
    // it names an open descriptor, not a place in a directory.
    struct stat resolved {};
    const bool named = ::stat(target_.c_str(), &resolved) == 0 && resolved.st_dev == info.st_dev &&
                       resolved.st_ino == info.st_ino;
    if (exists && (!S_ISREG(info.st_mode) || !named)) {
        const int fd = S_ISSOCK(info.st_mode)
                           ? connect_socket(path)
                           : ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || (file_ = ::fdopen(fd, "wb")) == nullptr) {
            error = failure(errno);
            if (fd >= 0) ::close(fd);
            return false;
        }
        kind_ = Kind::in_place;
        return true;
    }
    // A name of our own making, in the target's directory so the rename
    // stays on one file system; mkstemp never opens a name that exists.
    const fs::path target(target_);
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    temporary_ = (directory / std::string(".").append(target.filename().string()).append(".XXXXXX"))
                     .string();
    // Registered before it exists: a signal that comes the moment mkstemp
    // has made it must find it. mkstemp writes the name into this buffer
    // before it creates the file.
    slot_ = register_temporary(temporary_.c_str(), target_.c_str(), options.keep_on_signal);
    if (slot_ < 0) {
        error = failure(EMFILE);
        temporary_.clear();
        return false;
    }
    const int fd = ::mkstemp(temporary_.data());
    if (fd < 0) {
        error = failure(errno);
        unregister();
        temporary_.clear();
        return false;
    }
    // mkstemp makes the file private; the replacement keeps the mode of the
    // file it replaces, a new file gets the usual one.
    const mode_t mode = exists ? static_cast<mode_t>(info.st_mode & 07777) : new_file_mode();
    if (::fchmod(fd, mode) != 0 || (file_ = ::fdopen(fd, "wb")) == nullptr) {
        error = failure(errno);
        ::close(fd);
        ::unlink(temporary_.c_str());
        unregister();
        temporary_.clear();
        return false;
    }
    kind_ = Kind::replaced;
    return true;
}

bool OutputFile::open_descriptor(int descriptor, std::string& error,
                                 std::initializer_list<int> input_fds,
                                 const OutputOptions& options) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        error = failure(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = failure(EISDIR);
        return false;
    }
    if (S_ISREG(info.st_mode) && is_an_input(info, input_fds, options.input_paths)) {
        error = "cannot write ";
        error.append(name_).append(": it is an input file");
        return false;
    }
    const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd < 0 || (file_ = ::fdopen(fd, "wb")) == nullptr) {
        error = failure(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    kind_ = Kind::in_place;
    return true;
}

bool OutputFile::write(const void* data, std::size_t size) {
    if (size == 0) return write_errno_ == 0;
    if (std::fwrite(data, 1, size, file_) != size) {
        if (write_errno_ == 0) write_errno_ = errno != 0 ? errno : EIO;
        return false;
    }
    return write_errno_ == 0;
}

bool OutputFile::print(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int written = std::vfprintf(file_, format, arguments);
    va_end(arguments);
    if (written < 0) {
        if (write_errno_ == 0) write_errno_ = errno != 0 ? errno : EIO;
        return false;
    }
    return write_errno_ == 0;
}

bool OutputFile::commit(std::string& error) {
    if (kind_ == Kind::none) return true;
    errno = 0;
    int e = write_errno_;
    if (std::fflush(file_) != 0 && e == 0) e = errno;
    // The stream's own error flag also covers writes made through stream().
    if (std::ferror(file_) && e == 0) e = errno != 0 ? errno : EIO;
    if (kind_ == Kind::standard) {
        kind_ = Kind::none;
        file_ = nullptr;
        if (e != 0) error = failure(e);
        return e == 0;
    }
    // fclose writes what is left and reports what the file system defers.
    if (std::fclose(file_) != 0 && e == 0) e = errno;
    file_ = nullptr;
    if (kind_ == Kind::replaced) {
        if (e == 0 && std::rename(temporary_.c_str(), target_.c_str()) != 0) e = errno;
        if (e != 0) ::unlink(temporary_.c_str());
        unregister();
        temporary_.clear();
    }
    kind_ = Kind::none;
    if (e != 0) error = failure(e);
    return e == 0;
}

void OutputFile::discard() {
    if (kind_ == Kind::none) return;
    if (kind_ == Kind::standard) {
        std::fflush(file_);
    } else {
        std::fclose(file_);
    }
    if (kind_ == Kind::replaced) {
        ::unlink(temporary_.c_str());
        unregister();
        temporary_.clear();
    }
    file_ = nullptr;
    kind_ = Kind::none;
}

void OutputFile::unregister() {
    unregister_temporary(slot_);
    slot_ = -1;
}

std::string derived_output_name(const std::string& input, const std::string& extension) {
    std::string base = input;
    if (base.size() > extension.size()) {
        std::string tail = base.substr(base.size() - extension.size());
        for (char& c : tail)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail == extension) base.resize(base.size() - extension.size());
    }
    return base.append(".zok");
}

}  // namespace zok::tools

// SPDX-License-Identifier: Apache-2.0
#include "common/output_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// The stream's own writes, seeks and close: a failure keeps its errno for
// the message ("No space left on device", not the stream's bare error flag).
ssize_t channel_write(void* cookie, const char* data, std::size_t size) {
    auto* channel = static_cast<OutputFile::Channel*>(cookie);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(channel->fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (channel->error == 0) channel->error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int channel_seek(void* cookie, off64_t* offset, int whence) {
    auto* channel = static_cast<OutputFile::Channel*>(cookie);
    const off64_t at = ::lseek64(channel->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

int channel_close(void* cookie) {
    auto* channel = static_cast<OutputFile::Channel*>(cookie);
    const int fd = channel->fd;
    channel->fd = -1;
    if (fd < 0 || ::close(fd) == 0) return 0;
    if (channel->error == 0) channel->error = errno;
    return -1;
}

// A name for a temporary file beside `target` that nothing has yet.
std::string hidden_name(const fs::path& directory, const fs::path& target, unsigned attempt) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned long long seed = static_cast<unsigned long long>(::getpid()) * 1000003ULL +
                              static_cast<unsigned long long>(
                                  std::chrono::steady_clock::now().time_since_epoch().count()) +
                              attempt * 7919ULL;
    std::string suffix(6, 'a');
    for (char& c : suffix) {
        c = digits[seed % 36];
        seed /= 36;
    }
    return (directory /
            std::string(".").append(target.filename().string()).append(".").append(suffix))
        .string();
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
        channel_ = Channel{options.dash_fd, 0};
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
                           : ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC |
                                                      (options.append ? O_APPEND : 0));
        if (fd < 0) {
            error = failure(errno);
            return false;
        }
        if (!attach(fd, error)) {
            ::close(fd);
            return false;
        }
        kind_ = Kind::in_place;
        if (options.in_place) write_through();
        return true;
    }
    if (options.in_place) return open_log(exists ? &info : nullptr, error, input_fds, options);
    // A file of our own making, in the target's directory so the rename
    // stays on one file system. The replacement keeps the mode of the file
    // it replaces, a new file gets the usual one.
    const fs::path target(target_);
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const mode_t mode = exists ? static_cast<mode_t>(info.st_mode & 07777) : new_file_mode();
    if (open_unnamed(directory.string(), mode)) return true;
    temporary_ = (directory / std::string(".").append(target.filename().string()).append(".XXXXXX"))
                     .string();
    // Registered before it exists: a signal that comes the moment mkstemp
    // has made it must find it. mkstemp writes the name into this buffer
    // before it creates the file.
    slot_ = register_temporary(temporary_.c_str(), target_.c_str(), false);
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
    // mkstemp makes the file private.
    if (::fchmod(fd, mode) != 0 || !attach(fd, error)) {
        if (error.empty()) error = failure(errno);
        if (file_ == nullptr) ::close(fd);
        ::unlink(temporary_.c_str());
        unregister();
        temporary_.clear();
        return false;
    }
    kind_ = Kind::replaced;
    return true;
}

// A log's writers hand over whole records, and buffer them themselves:
// each goes to the file at once, so the file never ends in a record cut
// at a stream buffer's edge.
void OutputFile::write_through() {
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

bool OutputFile::attach(int fd, std::string& error) {
    channel_.fd = fd;
    channel_.error = 0;
    const cookie_io_functions_t functions{nullptr, channel_write, channel_seek, channel_close};
    file_ = ::fopencookie(&channel_, "wb", functions);
    if (file_ == nullptr) {
        error = failure(errno);
        channel_.fd = -1;
        return false;
    }
    return true;
}

// An unnamed file in `directory`, linked in only by commit(): whatever
// ends the tool before that (SIGKILL, a crash, a power cut) leaves nothing
// behind. False where the file system cannot make one, or the link back to
// it through /proc cannot be had: then a named temporary file is used.
bool OutputFile::open_unnamed(const std::string& directory, mode_t mode) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::string ignored;
    if (::access(self.c_str(), F_OK) != 0 || ::fchmod(fd, mode) != 0 || !attach(fd, ignored)) {
        ::close(fd);
        return false;
    }
    unnamed_ = true;
    kind_ = Kind::replaced;
    return true;
}

// Puts the unnamed file at the target: straight under its name when there
// is none yet, else under a hidden name renamed over it. 0 or the errno.
int OutputFile::link_into_place() {
    const std::string self = "/proc/self/fd/" + std::to_string(channel_.fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != EEXIST) return errno;
    const fs::path target(target_);
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temporary_ = hidden_name(directory, target, attempt);
        // The name exists from the link to the rename: a signal between
        // them removes it.
        slot_ = register_temporary(temporary_.c_str(), target_.c_str(), false);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) !=
            0) {
            const int e = errno;
            unregister();
            if (e == EEXIST) continue;
            return e;
        }
        int e = 0;
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            e = errno;
            ::unlink(temporary_.c_str());
        }
        unregister();
        return e;
    }
    return EEXIST;
}

// A log at a regular file, or at a name that does not exist yet: that
// file, written in place. A file made here that cannot be used is removed
// again; an existing one is emptied only once it is known not to be an
// input.
bool OutputFile::open_log(const struct ::stat* existing, std::string& error,
                          std::initializer_list<int> input_fds, const OutputOptions& options) {
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (options.append ? O_APPEND : 0);
    bool made = false;
    int fd = -1;
    if (existing == nullptr) {
        fd = ::open(target_.c_str(), flags | O_CREAT | O_EXCL, 0666);
        made = fd >= 0;
    }
    if (fd < 0 && (existing != nullptr || errno == EEXIST)) fd = ::open(target_.c_str(), flags);
    if (fd < 0) {
        error = failure(errno);
        return false;
    }
    struct stat info {};
    std::string problem;
    if (::fstat(fd, &info) != 0) {
        problem = failure(errno);
    } else if (S_ISDIR(info.st_mode)) {
        problem = failure(EISDIR);
    } else if (S_ISREG(info.st_mode) && is_an_input(info, input_fds, options.input_paths)) {
        problem = std::string("cannot write ").append(name_).append(": it is an input file");
    } else if (S_ISREG(info.st_mode) && !options.append && !made && ::ftruncate(fd, 0) != 0) {
        problem = failure(errno);
    }
    if (problem.empty() && attach(fd, problem)) {
        kind_ = Kind::in_place;
        write_through();
        return true;
    }
    ::close(fd);
    if (made) ::unlink(target_.c_str());
    error = problem;
    return false;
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
    if (fd < 0) {
        error = failure(errno);
        return false;
    }
    if (!attach(fd, error)) {
        ::close(fd);
        return false;
    }
    kind_ = Kind::in_place;
    if (options.in_place) write_through();
    return true;
}

bool OutputFile::write(const void* data, std::size_t size) {
    if (size == 0) return write_errno_ == 0;
    if (std::fwrite(data, 1, size, file_) != size) {
        if (write_errno_ == 0) write_errno_ = channel_.error != 0 ? channel_.error : errno;
        if (write_errno_ == 0) write_errno_ = EIO;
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
        if (write_errno_ == 0) write_errno_ = channel_.error != 0 ? channel_.error : errno;
        if (write_errno_ == 0) write_errno_ = EIO;
        return false;
    }
    return write_errno_ == 0;
}

bool OutputFile::commit(std::string& error) {
    if (kind_ == Kind::none) return true;
    errno = 0;
    int e = write_errno_;
    if (std::fflush(file_) != 0 && e == 0) e = channel_.error != 0 ? channel_.error : errno;
    // The stream's own error flag also covers writes made through stream();
    // the channel kept their errno.
    if (std::ferror(file_) && e == 0) e = channel_.error != 0 ? channel_.error : EIO;
    if (kind_ == Kind::standard) {
        kind_ = Kind::none;
        file_ = nullptr;
        channel_ = Channel{};
        if (e != 0) error = failure(e);
        return e == 0;
    }
    if (kind_ == Kind::replaced && unnamed_ && e == 0) {
        // What the file system defers shows at a close: closed once here,
        // through a second descriptor, before the file takes the name.
        const int probe = ::dup(channel_.fd);
        if (probe < 0 || ::close(probe) != 0) e = errno;
        if (e == 0) e = link_into_place();
    }
    // fclose writes what is left and reports what the file system defers.
    if (std::fclose(file_) != 0 && e == 0) e = channel_.error != 0 ? channel_.error : errno;
    file_ = nullptr;
    if (kind_ == Kind::replaced && !unnamed_) {
        if (e == 0 && std::rename(temporary_.c_str(), target_.c_str()) != 0) e = errno;
        if (e != 0) ::unlink(temporary_.c_str());
        unregister();
    }
    temporary_.clear();
    unnamed_ = false;
    kind_ = Kind::none;
    channel_ = Channel{};
    if (e != 0) error = failure(e);
    return e == 0;
}

void OutputFile::discard() {
    if (kind_ == Kind::none) return;
    if (kind_ == Kind::standard) {
        std::fflush(file_);
    } else {
        // An unnamed temporary file goes with its descriptor.
        std::fclose(file_);
    }
    if (kind_ == Kind::replaced && !unnamed_) {
        ::unlink(temporary_.c_str());
        unregister();
    }
    temporary_.clear();
    unnamed_ = false;
    file_ = nullptr;
    channel_ = Channel{};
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

void note_written(const char* tool, const std::string& path) {
    if (path == "-") {
        std::fprintf(stderr, "%s: wrote standard output\n", tool);
        return;
    }
    struct stat info {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    unsigned char head[11] = {};
    const std::size_t got = file != nullptr ? std::fread(head, 1, sizeof head, file) : 0;
    if (file != nullptr) std::fclose(file);
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || got < sizeof head) {
        std::fprintf(stderr, "%s: wrote %s\n", tool, path.c_str());
        return;
    }
    std::string tag(reinterpret_cast<const char*>(head + 3), 8);
    for (char& c : tag)
        if (c < 0x20 || c > 0x7E) c = '?';
    std::fprintf(stderr, "%s: wrote %s: %llu bytes, integrity word 0x%02X%02X, tag %s\n", tool,
                 path.c_str(), static_cast<unsigned long long>(info.st_size), head[1], head[2],
                 tag.c_str());
}

bool same_output(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") return false;
    std::string resolved_a;
    std::string resolved_b;
    int fd_a = -1;
    int fd_b = -1;
    if (resolve_links(a, resolved_a, fd_a) != 0 || resolve_links(b, resolved_b, fd_b) != 0)
        return false;
    if (fd_a >= 0 || fd_b >= 0) return fd_a == fd_b;
    struct stat info_a {};
    struct stat info_b {};
    const bool a_exists = ::stat(resolved_a.c_str(), &info_a) == 0;
    const bool b_exists = ::stat(resolved_b.c_str(), &info_b) == 0;
    if (a_exists && b_exists) return S_ISREG(info_a.st_mode) && same_file(info_a, info_b);
    if (a_exists || b_exists) return false;
    std::error_code ignored;
    return fs::weakly_canonical(fs::absolute(resolved_a, ignored), ignored) ==
           fs::weakly_canonical(fs::absolute(resolved_b, ignored), ignored);
}

}  // namespace zok::tools

// SPDX-License-Identifier: Apache-2.0
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zok::bench {

namespace {

// Runs a command with its standard streams on pipes, counts its output while keeping only bounded
// pieces of it, and collects its exit status and resource usage. The constructor forks; drain is
// the one place that reads the pipes, and both wait_for_err and finish loop on it. finish reads to
// the end before it reaps, so the child cannot block on a full pipe. A pid_ of -1 means there is
// no child to signal or wait for.
constexpr std::size_t kKeep = 16 * 1024;

}  // namespace

Child::Child(const std::vector<std::string>& argv) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int in[2] = {-1, -1};
    // A pipe that was not made leaves its descriptors at -1, so the cleanup closes just the open
    // ones. Close-on-exec keeps the child from holding spare pipe ends; the dup2 copies do not
    // inherit the flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
        for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]})
            if (fd >= 0) close(fd);
        return;
    }
    // fork, not posix_spawn: the kernel takes a child's ru_maxrss from its
    // memory at exec too, which for a fork is the parent's size at that
    // moment, and for posix_spawn's shared memory the parent's peak so far.
    // The measuring process keeps itself small when it starts a child.
    start_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent; the caller sees status 127, although started() is true.
        _exit(127);
    }
    // While the parent held these write ends, reads would never report end of file and finish
    // would not return.
    close(out[1]);
    close(err[1]);
    close(in[0]);
    close(in[1]);  // standard input at its end
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (pid_ < 0) {
        close(out_fd_);
        close(err_fd_);
        out_fd_ = err_fd_ = -1;
    }
}

Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_fd_, err_fd_})
        if (fd >= 0) close(fd);
}

bool Child::drain(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    // True here means only that the pipes are not known to be at their end: a timeout and a poll
    // error both land here. poll ignores entries with a negative descriptor.
    if (poll(fds, 2, timeout_ms) <= 0) return true;
    char buffer[65536];
    for (pollfd& p : fds) {
        if (p.fd < 0 || p.revents == 0) continue;
        const ssize_t n = read(p.fd, buffer, sizeof buffer);
        if (n <= 0) {
            close(p.fd);
            (p.fd == out_fd_ ? out_fd_ : err_fd_) = -1;
            continue;
        }
        const auto count = static_cast<std::size_t>(n);
        if (p.fd == out_fd_) {
            result_.out_bytes += count;
            result_.out_tail.append(buffer, count);
            if (result_.out_tail.size() > kKeep)
                result_.out_tail.erase(0, result_.out_tail.size() - kKeep);
        } else {
            result_.err_bytes += count;
            // With 16000 bytes held and 1000 read, the head takes 384 more and then stays fixed.
            if (result_.err_head.size() < kKeep)
                result_.err_head.append(buffer, std::min(count, kKeep - result_.err_head.size()));
            result_.err_tail.append(buffer, count);
            if (result_.err_tail.size() > kKeep)
                result_.err_tail.erase(0, result_.err_tail.size() - kKeep);
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

// Searches only the first kKeep bytes of standard error. Text already there succeeds even with a
// zero timeout.
bool Child::wait_for_err(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (result_.err_head.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || !drain(50)) return false;
    }
    return true;
}

long Child::peak_kib_so_far() const {
    if (pid_ <= 0) return -1;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

ChildResult Child::finish(int signal) {
    if (pid_ <= 0) return result_;
    if (signal != 0) kill(pid_, signal);
    // Waits without limit until every holder of the write ends has closed them, including any
    // process the child started.
    while (drain(-1)) {
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid_, &status, 0, &usage) == pid_) {
        result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result_.user_s = static_cast<double>(usage.ru_utime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
        result_.cpu_s = result_.user_s + static_cast<double>(usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
        result_.max_rss_kib = usage.ru_maxrss;
    }
    result_.wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Keeps the destructor from killing an unrelated process that has been given the same pid, and
    // makes a second finish return the stored result.
    pid_ = -1;
    return result_;
}

ChildResult run_child(const std::vector<std::string>& argv) {
    Child child(argv);
    return child.finish();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    // For 1, 2, 3, 4, mid is 2 and the result is (2 + 3) / 2 = 2.5.
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

CommandArgs command_args(int argc, char** argv) {
    CommandArgs args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--repetitions=", 0) == 0) {
            args.repetitions = std::atoi(arg.c_str() + 14);
        } else {
            args.paths.push_back(arg);
        }
    }
    return args;
}

}  // namespace zok::bench

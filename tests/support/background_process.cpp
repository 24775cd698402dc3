// SPDX-License-Identifier: Apache-2.0
#include "support/background_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/process.h"

namespace zok::test {

namespace {

// Runs a program in a forked child whose standard output and error go to two temporary files, so
// the parent can read them at any moment with no pipe to drain. running() is the hub: it reaps the
// child without blocking, keeps the result in status_ and sets ended_, and the waiting and
// signalling methods go through it so that a reaped pid is not used again. wait() turns status_
// and the files into a result. The files last until the destructor, so out() and err() still work
// after the process has ended.
std::string temp_file(const char* pattern, int& fd) {
    std::string path = pattern;
    fd = mkstemp(path.data());
    return path;
}

constexpr auto kPollInterval = std::chrono::milliseconds(5);

}  // namespace

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& working_dir,
                                     const std::string& stdin_path) {
    int out_fd = -1;
    int err_fd = -1;
    out_path_ = temp_file("/tmp/zok-bg-out-XXXXXX", out_fd);
    err_path_ = temp_file("/tmp/zok-bg-err-XXXXXX", err_fd);
    // The pointers borrow from program and args, and the array is built before fork() so the child
    // need not allocate memory.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before fork(): if the parent dies before prctl() takes effect, no death signal comes,
    // but getppid() then differs from this value.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Killed with the test process, should that die without its
        // destructors running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(126);
        // As from a terminal, whatever the test runner was started with
        // (a shell's background job ignores SIGINT).
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal_number, SIG_DFL);
        // Comes before the open() below, so a relative stdin_path is resolved inside working_dir.
        // Failed setup ends with 126, a failed exec with 127.
        if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(126);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        const int stdin_fd = open(stdin_path.c_str(), O_RDONLY);
        if (stdin_fd < 0) _exit(126);
        dup2(stdin_fd, 0);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    // With ended_ set, no later call passes -1 to kill(), which would signal every process this
    // user may signal.
    if (pid_ < 0) ended_ = true;
}

BackgroundProcess::~BackgroundProcess() {
    if (!ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

std::string BackgroundProcess::out() const {
    return read_file(out_path_);
}
std::string BackgroundProcess::err() const {
    return read_file(err_path_);
}

double BackgroundProcess::cpu_seconds() const {
    // Fields 14 and 15 of /proc/PID/stat, after the command name in
    // parentheses: user and system time in clock ticks.
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    // The last parenthesis is sought because the command name may itself hold spaces or
    // parentheses. Skipping ") " lands on field 3, hence i starts at 3.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stod(field);
    }
    // At 100 ticks a second, 150 user and 50 system ticks give 2.0 seconds.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool BackgroundProcess::running() {
    if (ended_) return false;
    // WNOHANG gives 0 while the child runs and its pid once, on reaping; ended_ must remember
    // that.
    if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return !ended_;
}

bool BackgroundProcess::wait_for_err(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (err().find(text) != std::string::npos) return true;
        if (!running() || std::chrono::steady_clock::now() >= deadline) {
            // Reads once more, since the text may have arrived between the first read and the end
            // of the process.
            return err().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

void BackgroundProcess::send_signal(int signal) {
    // A child that exits just after the check is still unreaped, so its pid cannot belong to
    // another process yet.
    if (running()) kill(pid_, signal);
}

ProcessResult BackgroundProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            timed_out_ = true;
            kill(pid_, SIGKILL);
            // Blocks only until the kill takes effect; the exit code below is then normally 128 +
            // 9 = 137.
            waitpid(pid_, &status_, 0);
            ended_ = true;
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    ProcessResult result;
    // When fork() failed there is no status to decode, and exit_code keeps its default of -1.
    if (pid_ > 0) {
        result.exit_code = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    result.out = out();
    result.err = err();
    return result;
}

}  // namespace zok::test

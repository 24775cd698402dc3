// SPDX-License-Identifier: Apache-2.0
#include "platform_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/scan_report.h"
#include "frontend/run_driver.h"

namespace zok::test {

namespace {

// Runs zok_main for the tests, either in this process with standard output captured, or in a
// forked child whose output goes to files and whose end is reported as an exit code or a signal.
// Both ways put "zok" in front of the arguments and pass them through argv_of, whose pointers
// refer to the caller's strings, so those must outlive the call.
std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void redirect(int fd, const std::string& path) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // This runs in the forked child, so a failure leaves by _exit with 97 rather than returning
    // into the test program.
    if (file < 0 || ::dup2(file, fd) < 0) _exit(97);
    ::close(file);
}

}  // namespace

int wait_or_kill(int pid, std::chrono::steady_clock::time_point give_up) {
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // Past the deadline the child is killed and then waited for without WNOHANG, so it is
        // reaped and the status returned shows SIGKILL.
        if (std::chrono::steady_clock::now() > give_up) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return status;
}

ChildEnd run_zok_in_child(const TempDir& dir, const std::vector<std::string>& args,
                          void (*while_running)(int pid), bool through_exit) {
    std::vector<std::string> all = {"zok"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(all);
    const std::string out_path = dir / "child-stdout";
    const std::string err_path = dir / "child-stderr";
    // Text still buffered at the fork would be copied into the child and could be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        redirect(STDOUT_FILENO, out_path);
        redirect(STDERR_FILENO, err_path);
        // A fresh process: no program file has been begun.
        scan_report = ScanReport{};
        const int code = zok_main(static_cast<int>(all.size()), argv.data());
        // std::exit runs the exit handlers and flushes the streams; _exit skips both.
        if (through_exit) std::exit(code);
        _exit(code);
    }
    ChildEnd end;
    if (pid < 0) return end;
    if (while_running != nullptr) while_running(pid);
    // The 20 seconds start only after while_running has returned.
    const int status =
        wait_or_kill(pid, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    // A child that exits leaves killed_by at its default, and one ended by a signal leaves
    // exit_code so.
    if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.killed_by = WTERMSIG(status);
    end.err = read_whole(err_path);
    return end;
}

// No fork here: what the run does to globals such as machine stays visible to the test afterwards.
int run_zok_here(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> all = {"zok"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(all);
    ::testing::internal::CaptureStdout();
    const int code = zok_main(static_cast<int>(all.size()), argv.data());
    const std::string text = ::testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = text;
    return code;
}

std::string write_program(const TempDir& dir, const std::string& name, const Bytes& body) {
    const Bytes bytes = sealed_file(body);
    // Building the string from a range keeps zero bytes in the program.
    return dir.write(name, std::string(bytes.begin(), bytes.end()));
}

}  // namespace zok::test

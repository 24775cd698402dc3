// Standard output as a production line records it: through a pipe into a
// log, each line must arrive when it is printed, not when the run ends, and
// the bytes are the same as on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/opcodes.h"
#include "support/process.h"
#include "support/program_builder.h"

namespace zok::test {
namespace {

// zok-sim with its standard output on `out_fd`, standard error and input on
// /dev/null.
pid_t start_zok_sim(const std::vector<std::string>& args, int out_fd) {
    std::vector<char*> argv{const_cast<char*>(ZOK_SIM_PATH)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(126);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(out_fd, 1);
        dup2(null_fd, 2);
        dup2(null_fd, 0);
        execv(ZOK_SIM_PATH, argv.data());
        _exit(127);
    }
    return pid;
}

// Reads `fd` until `until` has arrived (or, when empty, until the writer
// closes), for at most a minute.
std::string read_until(int fd, const std::string& until) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (until.empty() || text.find(until) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;  // end of the pipe; EIO once the terminal's last user left
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

int exit_code(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ConsoleFlush, EachLineReachesThePipeWhileALongDelayRuns) {
    // About 11 simulated minutes of waiting: seconds of real time, against
    // the milliseconds the first line needs.
    Bytes body = cat({{UNCOMPRESSED, PRINT}, number(6), {'b', 'e', 'f', 'o', 'r', 'e'}});
    for (int i = 0; i < 20; ++i)
        body = cat({body, {DELAY}, number(0xFFFF)});
    body = cat({body, {PRINT}, number(5), {'a', 'f', 't', 'e', 'r', ENDFILE}});
    const std::string file = write_temp(sealed_file(body), "long-delay.zok");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = start_zok_sim({file}, fds[1]);
    close(fds[1]);
    const std::string so_far = read_until(fds[0], "before\n");
    int status = 0;
    const bool still_running = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(fds[0]);

    EXPECT_TRUE(still_running) << "the line arrived only when the run had ended";
    std::string announced = file;  // the processing line names the file lower-cased
    for (char& c : announced)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    EXPECT_EQ(so_far, banner() + "Processing virtual machine file (" + announced + ")......\n\n" +
                          "before\n");
}

TEST(ConsoleFlush, TheSameBytesThroughAPipeAndToATerminal) {
    const std::string scratch = std::string(ZOK_BUILD_DIR) + "/examples/scratch.zok";
    const ProcessResult piped = run_zok_sim({scratch});
    ASSERT_EQ(piped.exit_code, 0) << piped.out;

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Raw, so the terminal passes every byte as written (no CR before each
    // newline).
    termios mode{};
    tcgetattr(terminal, &mode);
    cfmakeraw(&mode);
    tcsetattr(terminal, TCSANOW, &mode);
    const pid_t pid = start_zok_sim({scratch}, terminal);
    close(terminal);
    const std::string on_terminal = read_until(master, "");
    const int code = exit_code(pid);
    close(master);

    EXPECT_EQ(code, 0);
    EXPECT_EQ(on_terminal, piped.out);
}

}  // namespace
}  // namespace zok::test

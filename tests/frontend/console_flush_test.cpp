// SPDX-License-Identifier: Apache-2.0
// Standard output as a production line records it: through a pipe into a
// log, each line must arrive when it is printed, not when the run ends, and
// the bytes are the same as on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/opcodes.h"
#include "support/process.h"
#include "support/program_builder.h"
#include "support/terminal_process.h"

namespace zok::test {
namespace {

// zok-sim with its standard output on `out_fd`, standard error and input on
// /dev/null.
pid_t start_zok_sim(const std::vector<std::string>& args, int out_fd) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(126);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(out_fd, 1);
        dup2(null_fd, 2);
        dup2(null_fd, 0);
        exec_program(ZOK_SIM_PATH, args);
    }
    return pid;
}

// Reads `fd` until `until` has arrived or the writer closes, for at most a
// minute.
std::string read_until(int fd, const std::string& until) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (text.find(until) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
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
    const std::vector<std::string> args{"--no-progress",
                                        std::string(ZOK_BUILD_DIR) + "/examples/scratch.zok"};
    const ProcessResult piped = run_zok_sim(args);
    ASSERT_EQ(piped.exit_code, 0) << piped.out;
    const TerminalResult on_terminal = run_on_terminal(ZOK_SIM_PATH, args, true);
    EXPECT_EQ(on_terminal.exit_code, 0);
    EXPECT_EQ(on_terminal.terminal, piped.out);
}

}  // namespace
}  // namespace zok::test

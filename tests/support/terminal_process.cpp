// SPDX-License-Identifier: Apache-2.0
#include "support/terminal_process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "support/process.h"

namespace zok::test {

// Runs a program in a child process whose standard error is the slave side of a new
// pseudo-terminal, and gathers what it writes and how it ended. The parent drains the master side
// until the last writer is gone, then reaps the child and reads its separate standard output back
// from a temporary file. If the terminal cannot be set up, the result keeps its exit_code of -1.
TerminalResult run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                               bool stdout_on_terminal, const std::string& working_dir) {
    TerminalResult result;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
    const char* slave_name = ptsname(master);
    const int slave = slave_name != nullptr ? open(slave_name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
        close(master);
        return result;
    }
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);

    char out_path[] = "/tmp/zok-terminal-out-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const pid_t pid = fork();
    if (pid == 0) {
        close(master);
        if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(126);
        dup2(stdout_on_terminal ? slave : out_fd, 1);
        dup2(slave, 2);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        close(slave);
        exec_program(program, args);
    }
    // While the parent held its own copy of the slave, the reads below would never report that the
    // last writer had gone.
    close(slave);
    // Read while the program runs, or it blocks once the terminal's buffer
    // is full; the read fails with EIO when the last writer has closed it.
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(master, chunk, sizeof chunk);
        if (n > 0) {
            result.terminal.append(chunk, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus the signal's number, as shells do: SIGKILL, 9,
    // becomes 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(out_fd);
    result.out = read_file(out_path);
    unlink(out_path);
    return result;
}

}  // namespace zok::test

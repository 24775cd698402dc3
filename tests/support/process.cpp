// SPDX-License-Identifier: Apache-2.0
#include "support/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zok::test {

// Runs a program to its end and hands back its exit code and output. In run_process the child
// points its standard streams at temporary files or at the paths in the options, applies the
// limits asked for and becomes the program through exec_program; the parent blocks until it ends,
// reads the files back with read_file and deletes them. There is no timeout, so a program that
// hangs also holds up the caller. The shorter overload and run_zok_sim end in the same function.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void exec_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Takes program as a path, without searching PATH, and returns only on failure.
    execv(program.c_str(), argv.data());
    // _exit() skips the exit handlers inherited from the parent, such as the one that removes the
    // test process's temporary folder.
    _exit(127);
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    char out_path[] = "/tmp/zok-out-XXXXXX";
    char err_path[] = "/tmp/zok-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    ProcessResult result;
    const pid_t pid = fork();
    if (pid == 0) {
        // Done before the files are opened, so relative stdout_path and stdin_path are resolved
        // inside working_dir.
        if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
        // Without O_CREAT the file must already exist, and without O_TRUNC its old content stays
        // until overwritten. result.out is empty when stdout_path is used, as nothing reaches the
        // capture file.
        const int stdout_fd =
            options.stdout_path.empty()
                ? out_fd
                : open(options.stdout_path.c_str(),
                       O_WRONLY | O_NOCTTY | (options.stdout_append ? O_APPEND : 0));
        const int stdin_fd = open(options.stdin_path.c_str(), O_RDONLY);
        if (stdout_fd < 0 || stdin_fd < 0) _exit(126);
        dup2(stdout_fd, 1);
        dup2(err_fd, 2);
        dup2(stdin_fd, 0);
        // The group goes first, because after setuid() the process may no longer change it. The
        // files above are already open, so their permissions are checked against the original
        // user, while the exec runs as the new one.
        if (options.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(126);
        }
        if (options.file_size_limit > 0) {
            // What a full disk does to a write: part of it goes out, the
            // rest fails (EFBIG; the signal it would also raise is ignored).
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            // The limit also covers the capture files, so it can cut short out and err.
            setrlimit(RLIMIT_FSIZE, &limit);
            // An ignored signal stays ignored across exec, so the program sees the failed write
            // instead of being killed.
            signal(SIGXFSZ, SIG_IGN);
        }
        exec_program(program, args);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported as a shell does: SIGSEGV, 11, gives 139.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(out_fd);
    close(err_fd);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    unlink(out_path);
    unlink(err_path);
    return result;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& working_dir) {
    ProcessOptions options;
    options.working_dir = working_dir;
    return run_process(program, args, options);
}

ProcessResult run_zok_sim(const std::vector<std::string>& args, const std::string& working_dir) {
    return run_process(ZOK_SIM_PATH, args, working_dir);
}

std::string banner() {
    return std::string(17, ' ') + "The ZOK Project\n" + "\n" + std::string(13, ' ') +
           "ZOK Embedded Player V12.1\n" +
           "\nFor daisy chain programming of all in-system programmable devices\n\n";
}

std::string usage() {
    return "\nUsage: zok [option] zok_file [zok_file]\n"
           "Example: zok -t 10 zok_file1.zok zok_file2.zok\n"
           "option           -t:       Increase delay time by percent\n"
           "                 -t 25 \n"
           "                 example:  Increase delay time by 25 percent \n"
           "\n\n";
}

}  // namespace zok::test

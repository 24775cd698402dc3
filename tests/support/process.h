// SPDX-License-Identifier: Apache-2.0
// Running a built executable as a process, as a user or a production line
// would, with its standard output, standard error and exit code.
#pragma once

#include <string>
#include <vector>

namespace zok::test {

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string working_dir;
    std::string stdin_path = "/dev/null";
    // Empty: standard output is captured in ProcessResult::out.
    std::string stdout_path;
    // stdout_path opened for appending, as `>>` does.
    bool stdout_append = false;
    // Run as nobody when the test runs as root, who passes every
    // permission check.
    bool unprivileged = false;
    // Non-zero: the largest file the process may write, in bytes.
    unsigned long file_size_limit = 0;
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options);
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& working_dir = "");

// In a forked child: becomes `program` with `args`, or ends with 127 when it
// cannot be run.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args);

// The whole content of a file (empty when it cannot be read).
std::string read_file(const std::string& path);

// zok-sim with these arguments.
ProcessResult run_zok_sim(const std::vector<std::string>& args,
                          const std::string& working_dir = "");

// The banner every run of the front end prints first.
std::string banner();

// The usage text that follows the banner when no argument is given.
std::string usage();

}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
// Runs of the hardware player over the fake machine: in this process, or in
// a forked child for a run that ends the process (a signal, a failed MSR
// access), whose port writes stay readable in the shared port log.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/program_bytes.h"
#include "support/temp_dir.h"

namespace zok::test {

// The end of a child: its exit code (-1 when a signal killed it) and all it
// wrote on standard error.
struct ChildEnd {
    int exit_code = -1;
    int killed_by = 0;
    std::string err;
};

// zok_main over `args` (without the program name) in a child process over
// the fake machine as it is set up now; standard output and standard error
// go to files in `dir`. `while_running` runs in the test while the child
// does, with the child's process id; the child is killed if it is still
// running 20 seconds later. The child ends with _exit, or with exit (its
// exit handlers run) when `through_exit`.
ChildEnd run_zok_in_child(const TempDir& dir, const std::vector<std::string>& args,
                          void (*while_running)(int pid) = nullptr, bool through_exit = false);

// The wait status of child `pid` once it ends; the child is killed with
// SIGKILL when it is still running at `give_up`.
int wait_or_kill(int pid, std::chrono::steady_clock::time_point give_up);

// zok_main over `args` in this process; the exit code.
int run_zok_here(const std::vector<std::string>& args, std::string* out = nullptr);

// The program file `body` sealed, written to `name` in `dir`; its path.
std::string write_program(const TempDir& dir, const std::string& name, const Bytes& body);

}  // namespace zok::test

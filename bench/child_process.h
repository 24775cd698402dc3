// SPDX-License-Identifier: Apache-2.0
// A command run as a child process for a timed or measured benchmark: its
// standard output and error drained through pipes (so nothing is written
// anywhere), its wall time, CPU time and peak resident size.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zok::bench {

struct ChildResult {
    int status = -1;  // exit code, 128 + signal when killed, -1 when it did not run
    double wall_s = 0;
    double cpu_s = 0;      // user and system time
    double user_s = 0;     // user time alone: the process's own work, without the kernel's
    long max_rss_kib = 0;  // ru_maxrss: at least the parent's size when it forked
    std::uint64_t out_bytes = 0;
    std::uint64_t err_bytes = 0;
    std::string out_tail;  // the last few kilobytes of standard output
    std::string err_head;  // the first few kilobytes of standard error
    std::string err_tail;  // and the last few
};

// A player's run (zok-sim, zok-sink, zok-remote) that passed: exit code 0
// and the PASS box at the end of standard output.
inline bool player_passed(const ChildResult& r) {
    return r.status == 0 && r.out_tail.find("| PASS! |") != std::string::npos;
}

class Child {
  public:
    // Starts `argv` (argv[0] a path) with standard input at end of file.
    explicit Child(const std::vector<std::string>& argv);
    ~Child();  // kills a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // Drains the pipes until `text` shows on standard error; false when the
    // child ends or the time runs out first.
    bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout);
    const std::string& err_head() const { return result_.err_head; }
    // Sends `signal` (unless 0), drains the pipes to their end and waits.
    ChildResult finish(int signal = 0);
    // One poll of both pipes, taking what is there; false once both are at
    // their end. A caller busy with the child's other ends calls it now and
    // then, so the child never waits on a full pipe.
    bool drain(int timeout_ms);
    // The peak resident size of the running child, in KiB, from
    // /proc/PID/status (VmHWM); -1 when it cannot be read. Unlike ru_maxrss
    // it counts only what the child has had since its exec: the kernel's
    // ru_maxrss also takes in the parent's size at the fork.
    long peak_kib_so_far() const;

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::chrono::steady_clock::time_point start_;
    ChildResult result_;
};

// Runs `argv` to its end.
ChildResult run_child(const std::vector<std::string>& argv);

// The median of `values` (which it sorts); 0 for none.
double median(std::vector<double> values);

// The command line of a command benchmark: `--repetitions=N` (default 5)
// and the paths of the executables to run instead of the built ones.
struct CommandArgs {
    int repetitions = 5;
    std::vector<std::string> paths;
};
CommandArgs command_args(int argc, char** argv);

}  // namespace zok::bench

// SPDX-License-Identifier: Apache-2.0
// An executable running beside the test (a server, or a client that might
// hang), with its output in files that can be read while it runs. Whatever
// happens to the test, the process does not outlive it: the destructor kills
// it, and so does the kernel if the test process dies first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/process.h"

namespace zok::test {

class BackgroundProcess {
  public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::string& working_dir = "",
                      const std::string& stdin_path = "/dev/null");
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Standard output and standard error so far.
    std::string out() const;
    std::string err() const;

    // Waits until standard error holds `text`; false when the process ended
    // or the time ran out first.
    bool wait_for_err(const std::string& text, std::chrono::milliseconds timeout);

    void send_signal(int signal);
    // Processor time the process has used so far, in seconds: how far a run
    // has got, whatever the load on the machine.
    double cpu_seconds() const;
    // Waits for the process to end; after `timeout` it is killed, and the
    // result says so with timed_out().
    ProcessResult wait(std::chrono::milliseconds timeout);
    bool timed_out() const { return timed_out_; }
    bool running();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
    bool timed_out_ = false;
    int status_ = 0;
    std::string out_path_;
    std::string err_path_;
};

}  // namespace zok::test

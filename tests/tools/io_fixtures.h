// SPDX-License-Identifier: Apache-2.0
// Inputs and outputs for the format tools' stream tests: a pipe fed by a
// thread (an input that cannot be read twice), a full device made in the
// test's own folder, and sources large enough to span many blocks.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace zok::format::test {

class PipeFeed {
  public:
    explicit PipeFeed(std::string bytes) {
        int fds[2] = {-1, -1};
        if (::pipe(fds) != 0) ADD_FAILURE() << "cannot make a pipe";
        read_ = ::fdopen(fds[0], "rb");
        writer_ = std::thread([fd = fds[1], text = std::move(bytes)] {
            // A reader that stops early gives EPIPE here, not a signal.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    ~PipeFeed() {
        if (read_ != nullptr) std::fclose(read_);
        writer_.join();
    }
    PipeFeed(const PipeFeed&) = delete;
    PipeFeed& operator=(const PipeFeed&) = delete;

    std::FILE* file() const { return read_; }

  private:
    std::FILE* read_ = nullptr;
    std::thread writer_;
};

// Everything in a file, from its start.
inline std::string contents(std::FILE* file) {
    std::string text;
    std::fflush(file);
    std::rewind(file);
    char block[4096];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        text.append(block, n);
    return text;
}

// A device node like /dev/full in dir, open for writing; null (and the
// test skipped) when nodes cannot be made here.
inline std::FILE* full_device(const zok::test::TempDir& dir) {
    const std::string path = dir / "full";
    if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) return nullptr;
    return std::fopen(path.c_str(), "wb");
}

// count SDR scans of 2048 bits of varied data: about 260 bytes of program
// file each, one statement a line.
inline std::string scans(std::size_t count, std::uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "sdr 2048 tdi";
        for (int b = 0; b < 256; ++b) {
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02X", static_cast<unsigned>(rng() & 0xFFu));
            text += byte;
        }
        text += " enddata\n";
    }
    return text;
}

}  // namespace zok::format::test

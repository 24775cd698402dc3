// SPDX-License-Identifier: Apache-2.0
// A server on the loopback address that serves one client with a script of
// its own, in a thread: how a faulty adapter behaves, for zok-remote's
// tests of what it does then.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace zok::test {

class FakeServer {
  public:
    // `serve` gets the accepted connection's descriptor; the connection is
    // closed when it returns.
    explicit FakeServer(std::function<void(int)> serve);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Reads exactly `count` bytes (fewer when the client goes first).
std::string read_exactly(int fd, std::size_t count);
void write_all(int fd, const std::string& bytes);
// Reads until the client closes its end or 10 s have passed.
void read_until_closed(int fd);

}  // namespace zok::test

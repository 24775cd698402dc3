// SPDX-License-Identifier: Apache-2.0
#include "fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zok::test {

// Listens on a loopback port the kernel picks, then runs the script on a second thread with the
// one connection it accepts. Scripts talk through the helpers below, which return early, without
// an error, once the peer is gone. The destructor waits for the script, so whatever it captures by
// reference must outlive the server.
FakeServer::FakeServer(std::function<void(int)> serve) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sin;
    // Port 0 in `sin` asks for a free port; getsockname writes the chosen one back.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        ::listen(listen_fd_, 1) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sin), &length) != 0)
        return;
    port_ = ntohs(sin.sin_port);
    thread_ = std::thread([this, serve = std::move(serve)] {
        pollfd p{listen_fd_, POLLIN, 0};
        // The limit lets the destructor's join finish even if no client connects.
        if (::poll(&p, 1, 20000) != 1) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        serve(fd);
        ::close(fd);
    });
}

FakeServer::~FakeServer() {
    // Joined before closing, as the thread still polls and accepts on this descriptor.
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string read_exactly(int fd, std::size_t count) {
    std::string got;
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) break;
        char buffer[4096];
        // Never asks beyond `count`, so later bytes stay for the next call: 5000 reads at most
        // 4096 first.
        const std::size_t want =
            count - got.size() < sizeof buffer ? count - got.size() : sizeof buffer;
        const ssize_t n = ::read(fd, buffer, want);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

void write_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void read_until_closed(int fd) {
    for (;;) {
        // The 10 s start anew after each chunk received.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return;
        char buffer[4096];
        if (::read(fd, buffer, sizeof buffer) <= 0) return;
    }
}

}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
#include "connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zok::remote {

// Moves bytes to and from an adapter over one stream socket and ends the process on failure, so
// callers have no error codes to check. open() chooses a Unix or TCP socket from the form of the
// address and must come before any transfer, because the other calls use the fd_ it sets. send()
// pushes out a whole buffer, while read() and read_line() both go down to read_some(), where bytes
// are awaited and taken in. send() and read_some() share a flag from which round trips are
// counted.
void adapter_failed(const std::string& adapter, const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "zok-remote: %s: %s\n", adapter.c_str(), what.c_str());
    std::fflush(stderr);
    // std::exit() does not unwind the stack: destructors of the callers' local objects do not run.
    std::exit(EXIT_ADAPTER);
}

namespace {

// Milliseconds left until `deadline`, for poll().
int left_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // A negative time-out would make poll() wait for ever, so a deadline that has passed gives 0,
    // at which poll() looks once and returns.
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Connection::Connection(std::string name, std::string address, std::chrono::milliseconds timeout)
    : name_(std::move(name)), address_(std::move(address)), timeout_(timeout) {
    // Built from the members, since the parameters have been moved from by now.
    label_ = name_ + " server at " + address_;
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

void Connection::open() {
    // A '/' anywhere is enough, so the prefix is needed only for a path without one:
    // "unix:jtag.sock" gives "jtag.sock", while "./jtag.sock" is taken whole.
    const bool unix_socket =
        address_.rfind("unix:", 0) == 0 || address_.find('/') != std::string::npos;
    if (unix_socket) {
        const std::string path = address_.rfind("unix:", 0) == 0 ? address_.substr(5) : address_;
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        // A path as long as sun_path is refused too, since the copy below includes the terminating
        // NUL.
        if (path.empty() || path.size() >= sizeof sun.sun_path)
            adapter_failed(label_, "the socket path is empty or too long");
        std::memcpy(sun.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&sun), sizeof sun) != 0)
            adapter_failed(label_, std::string("cannot connect: ") + std::strerror(errno));
        return;
    }
    std::string host = address_;
    std::string port;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        // The test for the end of the string comes before the look at the character after ']'. For
        // "[::1]:2542", `close` is 4, the port starts at 6 and the host is the 3 characters from
        // 1, "::1".
        if (close == std::string::npos || close + 1 >= host.size() || host[close + 1] != ':')
            adapter_failed(label_, "write an IPv6 address as [ADDRESS]:PORT");
        port = host.substr(close + 2);
        host = host.substr(1, close - 1);
    } else {
        const std::size_t colon = host.rfind(':');
        if (colon == std::string::npos) adapter_failed(label_, "give the address as HOST:PORT");
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    // ":2542" and "[]:2542" both get here with an empty host and mean the local machine.
    if (host.empty()) host = "127.0.0.1";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) adapter_failed(label_, std::string("cannot resolve: ") + gai_strerror(rc));
    std::string error = "no address";
    // Tries the addresses in the order the resolver gave them and stops at the first that
    // connects, when fd_ is no longer negative.
    for (addrinfo* ai = found; ai != nullptr && fd_ < 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            // Saved before close(), which may change errno. A later failure replaces it, so the
            // message tells of the last connect() that failed.
            error = std::strerror(errno);
            ::close(fd);
            continue;
        }
        // Small messages that the other end waits for: no Nagle delay.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        fd_ = fd;
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) adapter_failed(label_, "cannot connect: " + error);
}

void Connection::send(std::string_view bytes, const char* doing) {
    // One deadline for the whole buffer: a partial send does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, where SIGPIPE would end
        // the process without a message. MSG_DONTWAIT keeps a full socket buffer from blocking
        // here, so that the wait happens in poll(), under the deadline.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            bytes_sent_ += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            adapter_failed(label_, std::string("the connection is lost while ") + doing + ": " +
                                       std::strerror(errno));
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, left_ms(deadline)) == 0)
            adapter_failed(label_, std::string("takes nothing for ") +
                                       std::to_string(timeout_.count()) + " ms while " + doing);
    }
    sent_since_read_ = true;
}

void Connection::read(char* out, std::size_t count, const char* doing) {
    std::size_t got = 0;
    while (got < count)
        got += read_some(out + got, count - got, got, count, doing);
}

std::size_t Connection::read_some(char* out, std::size_t max, std::size_t got, std::size_t count,
                                  const char* doing) {
    // Only the first read after a send counts: two sends followed by three reads make one round
    // trip.
    if (sent_since_read_) ++round_trips_;
    sent_since_read_ = false;
    // Set anew on each call, so in read() the time-out runs again from each piece that arrives.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    const auto came = [&] {
        return " (" + std::to_string(got) + " of " + std::to_string(count) + " bytes came)";
    };
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, left_ms(deadline));
        if (ready == 0) {
            adapter_failed(label_, std::string("no answer within ") +
                                       std::to_string(timeout_.count()) + " ms while " + doing +
                                       came());
        }
        // Goes round with the same deadline, so repeated signals cannot stretch the wait.
        if (ready < 0 && errno == EINTR) continue;
        const ssize_t n = ::recv(fd_, out, max, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        // Zero bytes from a stream socket mean that the other end has closed it, provided `max` is
        // not 0.
        if (n == 0)
            adapter_failed(label_, std::string("closed the connection while ") + doing + came());
        if (errno == EINTR || errno == EAGAIN) continue;
        adapter_failed(label_, std::string("the connection is lost while ") + doing + ": " +
                                   std::strerror(errno) + came());
    }
}

void Connection::expect_nothing_more(const char* after) {
    char extra[64];
    // Looks without waiting and without taking the bytes out, so it sees only what has arrived by
    // now. A closed connection or an error is passed over here and left to the next read. A full
    // buffer, n of 64, may hide more, hence "or more" in the message.
    const ssize_t n = ::recv(fd_, extra, sizeof extra, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        adapter_failed(label_, "sent " + std::to_string(n) +
                                   (n == sizeof extra ? " or more bytes"
                                    : n == 1          ? " byte"
                                                      : " bytes") +
                                   " beyond " + after);
}

std::string Connection::read_line(char end, std::size_t max, const char* doing) {
    std::string line;
    while (line.size() < max) {
        char c = 0;
        // One byte at a time, so nothing after `end` is taken from the socket: there is no buffer
        // here to keep it for the next read.
        read(&c, 1, doing);
        line.push_back(c);
        if (c == end) return line;
    }
    return line;
}

}  // namespace zok::remote

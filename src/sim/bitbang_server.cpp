// SPDX-License-Identifier: Apache-2.0
#include "sim/bitbang_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

namespace zok::sim {

namespace {

// One read takes up to this much; replies waiting beyond the other bound
// stop the reading until the client takes them.
constexpr std::size_t kReadChunk = 64 * 1024;
// The bound is tested before a read and not inside it, so replies_ can pass it by what one chunk
// of input produces.
constexpr std::size_t kMaxPendingReplies = 1024 * 1024;
// A client whose session is over gets this long to take its last replies.
constexpr long long kCloseGraceMs = 1000;

// Taken from the steady clock, so a change of the system's date neither shortens nor stretches a
// closing deadline.
long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// An empty text fails too, so "HOST:" with nothing after the colon is refused. The caller also
// relies on this before std::stoul, which throws on text that has no number.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_loopback(const sockaddr* addr) {
    if (addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// A family other than AF_INET is read as IPv6, so the caller must pass one of the two. The 16
// extra characters of the buffer leave room for the brackets, the colon and a port of five digits.
std::string address_text(const sockaddr* addr) {
    char host[INET6_ADDRSTRLEN] = {};
    char text[INET6_ADDRSTRLEN + 16];
    if (addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        std::snprintf(text, sizeof text, "%s:%u", host, unsigned{ntohs(in->sin_port)});
    } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        std::snprintf(text, sizeof text, "[%s]:%u", host, unsigned{ntohs(in6->sin6_port)});
    }
    return text;
}

// Reads errno as it stands, so call it before a close() or another system call can overwrite the
// value.
std::string errno_text() {
    return std::strerror(errno);
}

}  // namespace

// The forms are tried in order: the unix: prefix, a leading bracket, the last colon, and then a
// bare port. "[::1]:3335" has its ']' at index 4, which gives the host "::1" and the port "3335".
// A bare "::1" splits at its second colon, leaves ":" as the host and is refused.
std::optional<ServeAddress> parse_serve_address(std::string_view text, std::string& error) {
    ServeAddress a;
    if (text.rfind("unix:", 0) == 0) {
        a.unix_socket = true;
        a.path = std::string(text.substr(5));
        if (a.path.empty()) {
            error = "no socket path after unix:";
            return std::nullopt;
        }
        // Equal length is refused as well, because sun_path must also hold the terminating NUL.
        if (a.path.size() >= sizeof(sockaddr_un{}.sun_path)) {
            error = "the socket path is longer than " +
                    std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " characters";
            return std::nullopt;
        }
        return a;
    }
    std::string_view port = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // The length test comes before the look at text[close + 1], so "[::1]" with nothing after
        // the bracket is refused without reading past the end.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "write an IPv6 address as [ADDRESS]:PORT";
            return std::nullopt;
        }
        a.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        a.host = std::string(text.substr(0, colon));
        // The split was made at the last colon, so a colon left in the host means an IPv6 address
        // without brackets, where address and port cannot be told apart.
        if (a.host.find(':') != std::string::npos) {
            error = "write an IPv6 address as [ADDRESS]:PORT";
            return std::nullopt;
        }
        port = text.substr(colon + 1);
    }
    // No host: the loopback address, so that nothing off this machine can
    // reach the chain unless asked for.
    if (a.host.empty()) a.host = "127.0.0.1";
    // The order matters: digits first, then at most five of them, so std::stoul can neither throw
    // nor overflow. "99999" gets that far and fails the range test.
    if (!all_digits(port) || port.size() > 5 || std::stoul(std::string(port)) > 65535) {
        error = "the port must be a number from 0 to 65535";
        return std::nullopt;
    }
    a.port = std::string(port);
    return a;
}

namespace {

// Adapts a RemoteBitbang to the ServedProtocol interface that the server drives. It holds a
// reference, so the engine must outlive the server.
class BitbangProtocol : public ServedProtocol {
  public:
    explicit BitbangProtocol(RemoteBitbang& engine) : engine_(engine) {}
    void begin_session() override { engine_.begin_session(); }
    // Just a bad byte fills `refusal`; another status that is not Open ends the session without a
    // message. On BadByte, r.consumed is the index of the offending byte in `bytes`.
    bool feed(std::string_view bytes, std::string& replies, std::string& refusal) override {
        const RemoteBitbang::FeedResult r = engine_.feed(bytes, replies);
        if (r.status == RemoteBitbang::Status::BadByte) {
            refusal =
                "remote_bitbang: " + describe_byte(static_cast<unsigned char>(bytes[r.consumed])) +
                " is no command";
        }
        return r.status == RemoteBitbang::Status::Open;
    }

  private:
    RemoteBitbang& engine_;
};

}  // namespace

int listen_backlog() {
    // A larger backlog is cut to somaxconn by the kernel; asking for the
    // system's own figure keeps that cut where it is meant to be.
    long backlog = SOMAXCONN;
    if (std::FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
        long value = 0;
        if (std::fscanf(f, "%ld", &value) == 1 && value > backlog) backlog = value;
        std::fclose(f);
    }
    // listen() takes an int, so a larger system figure is clamped instead of being cut by the
    // conversion.
    return backlog < INT_MAX ? static_cast<int>(backlog) : INT_MAX;
}

// The adapter is made before the other constructor runs because protocol_ is a reference and must
// be bound at once. bitbang_ adopts it afterwards, so it is freed with the server. With the other
// constructor bitbang_ stays null and the protocol remains the caller's.
BitbangServer::BitbangServer(RemoteBitbang& engine, std::FILE* messages)
    : BitbangServer(*new BitbangProtocol(engine), messages) {
    bitbang_.reset(&protocol_);
}

// A pipe that cannot be made leaves both ends at -1. listen() then refuses, and run() returns at
// once because nothing listens.
BitbangServer::BitbangServer(ServedProtocol& protocol, std::FILE* messages)
    : protocol_(protocol), messages_(messages) {
    // Non-blocking at both ends: a signal handler's write never blocks, and
    // run() drains whatever has piled up.
    if (pipe2(stop_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
}

// unix_path_ is set after a successful bind and listen, so a server whose listen() was refused
// leaves the other server's socket file in place.
BitbangServer::~BitbangServer() {
    drop_client();
    if (listen_fd_ >= 0) close(listen_fd_);
    if (!unix_path_.empty()) unlink(unix_path_.c_str());
    for (int fd : stop_pipe_)
        if (fd >= 0) close(fd);
}

bool BitbangServer::listen(const ServeAddress& address, std::string& error) {
    if (stop_pipe_[0] < 0) {
        error = "cannot make a pipe: " + errno_text();
        return false;
    }
    if (address.unix_socket) {
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        // Tested again here because a ServeAddress can be filled in without parse_serve_address.
        // The copy below includes the NUL and must fit.
        if (address.path.size() >= sizeof sun.sun_path) {
            error = address.path + ": the path is too long for a socket";
            return false;
        }
        std::memcpy(sun.sun_path, address.path.c_str(), address.path.size() + 1);
        struct stat st {};
        // lstat does not follow a symbolic link, so a link at this path is refused as no socket
        // even when it points to one.
        if (lstat(address.path.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode)) {
                error = address.path + ": exists and is not a socket";
                return false;
            }
            // A socket nobody accepts on is what a server that was killed
            // leaves behind; one that still answers belongs to a live server.
            const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool live =
                probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&sun), sizeof sun) == 0;
            if (probe >= 0) close(probe);
            if (live) {
                error = address.path + ": another server listens on this socket";
                return false;
            }
            // bind() fails on a path that already exists, so the stale socket has to go first.
            unlink(address.path.c_str());
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun) != 0 ||
            ::listen(fd, listen_backlog()) != 0) {
            // The text is made before close(), which could change errno.
            error = address.path + ": " + errno_text();
            if (fd >= 0) close(fd);
            return false;
        }
        listen_fd_ = fd;
        unix_path_ = address.path;
        bound_ = "unix:" + address.path;
        return true;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is taken as a number and not looked up as a service name. The host may still be a
    // name that resolves to several addresses.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
    if (rc != 0) {
        error = address.host + ": " + gai_strerror(rc);
        return false;
    }
    // Set before the loop for the case that no socket can be made at all. It stays set when an
    // address is bound after all, so callers must go by the return value.
    error = address.host + ":" + address.port + ": no address to bind";
    // Takes the first address that can be bound and listened on, and no more than that one. Each
    // failed bind or listen overwrites `error`, so the last such failure is reported.
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        const int fd =
            socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        // Lets a restarted server bind its port while connections of the earlier one are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, listen_backlog()) != 0) {
            error = address.host + ":" + address.port + ": " + errno_text();
            close(fd);
            continue;
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        // The address is read back from the socket because with port 0 the kernel has chosen the
        // port just now.
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        listen_fd_ = fd;
        tcp_ = true;
        outside_ = !is_loopback(reinterpret_cast<sockaddr*>(&bound));
        bound_ = address_text(reinterpret_cast<sockaddr*>(&bound));
        break;
    }
    freeaddrinfo(found);
    return listen_fd_ >= 0;
}

// Uses nothing but write(), which may be called in a signal handler. errno is put back because the
// handler may have interrupted code that is about to read it. The byte's value is irrelevant; that
// the pipe becomes readable is the signal.
void BitbangServer::request_stop() {
    const int saved = errno;
    if (write(stop_pipe_[1], "", 1) < 0) {
        // Full already: a stop is pending anyway.
    }
    errno = saved;
}

// Each turn polls the stop pipe and one other descriptor: the listener while there is no client,
// otherwise the client. New connections therefore stay in the kernel's queue until the client is
// gone. For a client the turn reads, sends, finishes and then checks the deadline.
void BitbangServer::run() {
    if (listen_fd_ < 0) return;
    for (;;) {
        pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {-1, 0, 0}};
        int timeout = -1;
        if (client_ < 0) {
            fds[1] = {listen_fd_, POLLIN, 0};
        } else {
            short events = 0;
            // Without POLLIN the client's bytes stay in the kernel's buffers, which in the end
            // holds up its sending. poll() reports POLLHUP and POLLERR even when they are not
            // asked for.
            if (!closing_ && replies_.size() < kMaxPendingReplies) events |= POLLIN;
            if (!replies_.empty()) events |= POLLOUT;
            fds[1] = {client_, events, 0};
            if (closing_) {
                const long long left = close_deadline_ - now_ms();
                // A deadline at 5000 seen at 4700 waits 300 ms. One already passed gives 0,
                // because a negative timeout would wait without end.
                timeout = left > 0 ? static_cast<int>(left) : 0;
            }
        }
        constexpr int IDLE_MS = 100;
        // This can shorten the wait but not lengthen it, so a closing deadline nearer than 100 ms
        // still holds.
        if (idle_due_ && idle_ && (timeout < 0 || timeout > IDLE_MS)) timeout = IDLE_MS;
        const int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) break;
        // An interrupted poll gives ready < 0 and leaves the idle call due. The flag is cleared so
        // that a quiet client causes one call and not one every 100 ms.
        if (ready == 0 && idle_due_ && idle_) {
            idle_due_ = false;
            idle_();
        }
        if (ready <= 0) {
            if (closing_ && now_ms() >= close_deadline_) drop_client();
            continue;
        }
        if (client_ < 0) {
            accept_client();
            continue;
        }
        // A hang-up or an error goes through read() as well, which tells an orderly end from a
        // broken connection.
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            read_client();
            idle_due_ = true;
        }
        // Replies are tried in the same turn they were made, without waiting for POLLOUT. client_
        // is tested anew at each step because the one before may have dropped the client.
        if (client_ >= 0 && !replies_.empty()) flush_replies();
        if (client_ >= 0 && closing_ && replies_.empty()) finish_client();
        if (client_ >= 0 && closing_ && now_ms() >= close_deadline_) drop_client();
    }
    char drained[64];
    // Emptied so that a later run() is not ended by this stop. The pipe is non-blocking, so the
    // loop ends once it is empty.
    while (read(stop_pipe_[0], drained, sizeof drained) > 0) {
    }
    drop_client();
}

void BitbangServer::accept_client() {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // the client gave up before it was accepted
    if (tcp_) {
        // Replies are single bytes that the client waits for: no Nagle delay.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    client_ = fd;
    replies_.clear();
    closing_ = false;
    protocol_.begin_session();
}

void BitbangServer::read_client() {
    char buffer[kReadChunk];
    const ssize_t n = read(client_, buffer, sizeof buffer);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        drop_client();
        return;
    }
    // The client has closed its sending end but may still be reading, so replies that are due go
    // out before the close.
    if (n == 0) {
        start_closing();
        return;
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    std::string refusal;
    const bool open = protocol_.feed(bytes, replies_, refusal);
    if (!refusal.empty()) {
        std::fprintf(messages_, "zok-sim: %s; closing the connection\n", refusal.c_str());
        std::fflush(messages_);
    }
    // feed() may have appended replies before the session ended, so the client is closed in stages
    // and not dropped here.
    if (!open) start_closing();
}

// Sends as much as the socket takes and keeps the rest for the next POLLOUT. MSG_NOSIGNAL turns a
// vanished client into an error return where SIGPIPE would end the process.
void BitbangServer::flush_replies() {
    std::size_t sent = 0;
    while (sent < replies_.size()) {
        const ssize_t n = send(client_, replies_.data() + sent, replies_.size() - sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        drop_client();  // the client is gone: its replies with it
        // drop_client() has emptied replies_, so the erase below must not run with the old count.
        return;
    }
    replies_.erase(0, sent);
}

void BitbangServer::start_closing() {
    closing_ = true;
    close_deadline_ = now_ms() + kCloseGraceMs;
}

void BitbangServer::finish_client() {
    // The end of the replies first; then whatever the client sent after its
    // session ended is read and dropped, since closing a socket with unread
    // bytes resets the connection, and a reset can lose replies the client
    // has not read yet.
    shutdown(client_, SHUT_WR);
    char buffer[4096];
    while (read(client_, buffer, sizeof buffer) > 0) {
    }
    drop_client();
}

// Harmless without a client, so run() and the destructor can both call it. idle_due_ is left
// alone: the idle call still comes after a client that sent bytes and left.
void BitbangServer::drop_client() {
    if (client_ >= 0) close(client_);
    client_ = -1;
    replies_.clear();
    closing_ = false;
}

}  // namespace zok::sim

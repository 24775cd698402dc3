// SPDX-License-Identifier: Apache-2.0
// The socket to a remote JTAG adapter: TCP or a Unix socket, every send and
// read bounded by a time-out, and every failure reported once, naming the
// adapter and what it was doing, before zok-remote ends with
// EXIT_ADAPTER. The player has no way to take an error back up from the
// middle of a scan, so there is none to return.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zok::remote {

// The exit code of a run the adapter could not go on with: no connection,
// a connection lost, an answer that is short, late or not of the protocol.
inline constexpr int EXIT_ADAPTER = 3;

// Reports `what` on standard error as "zok-remote: ADAPTER: what", after
// what the player has printed so far, and ends the process.
[[noreturn]] void adapter_failed(const std::string& adapter, const std::string& what);

class Connection {
  public:
    // "HOST:PORT", "[IPV6]:PORT", "unix:PATH", or a path with a '/' in it
    // (a Unix socket, as OpenOCD's remote_bitbang host takes it). `name`
    // is the protocol's, for messages.
    Connection(std::string name, std::string address, std::chrono::milliseconds timeout);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects; ends the process when it cannot.
    void open();
    void send(std::string_view bytes, const char* doing);
    // Exactly `count` bytes into `out`, or the process ends: the server
    // closed the connection, or took longer than the time-out.
    void read(char* out, std::size_t count, const char* doing);
    // What has come, at least one byte and at most `max`: `got` of the
    // `count` bytes awaited have come before (for the messages).
    std::size_t read_some(char* out, std::size_t max, std::size_t got, std::size_t count,
                          const char* doing);
    // After a whole answer: nothing more may have come, since the server
    // speaks only when asked; bytes beyond it would be taken for the next
    // answer. The process ends when there are some.
    void expect_nothing_more(const char* after);
    // Up to `max` bytes up to and including `end`; the process ends when
    // `end` has not come within `max` bytes.
    std::string read_line(char end, std::size_t max, const char* doing);

    const std::string& label() const { return label_; }  // "XVC server at HOST:PORT"
    std::uint64_t round_trips() const { return round_trips_; }
    std::uint64_t bytes_sent() const { return bytes_sent_; }

  private:
    std::string name_;
    std::string address_;
    std::string label_;
    std::chrono::milliseconds timeout_;
    int fd_ = -1;
    bool sent_since_read_ = false;
    std::uint64_t round_trips_ = 0;
    std::uint64_t bytes_sent_ = 0;
};

}  // namespace zok::remote

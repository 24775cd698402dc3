// SPDX-License-Identifier: Apache-2.0
// A remote_bitbang server: one client at a time on a TCP or Unix socket,
// whose bytes go to a RemoteBitbang and whose replies go back as soon as
// they are due.
//
// While a client is served the next ones wait in the listen queue, as long
// a queue as the system allows, and are served in the order they came; the
// next is accepted when the one before leaves ('Q', a byte that is no command, or closing
// its end). Reads take whatever the client has sent, so a client that sends
// many commands before it reads their replies is never held to one round
// trip per bit; replies waiting for a slow reader stop the reading once they
// pass a bound, so memory stays bounded whatever the client does.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/remote_bitbang.h"

namespace zok::sim {

struct ServeAddress {
    bool unix_socket = false;
    std::string host;  // TCP: a name or numeric address
    std::string port;  // TCP: decimal, 0 for any free port
    std::string path;  // Unix socket
};

// "HOST:PORT", "[IPV6]:PORT", ":PORT" or "PORT" (both the loopback address),
// or "unix:PATH". Nullopt with `error` set when the text is none of these.
std::optional<ServeAddress> parse_serve_address(std::string_view text, std::string& error);

// What a server speaks with its client: takes the bytes the client sent, in
// pieces of any size, and appends the replies due. The server needs nothing
// else of the protocol.
class ServedProtocol {
  public:
    virtual ~ServedProtocol() = default;
    virtual void begin_session() = 0;
    // False once the session is over: the client said so (`refusal` left
    // empty) or sent what the protocol does not take (`refusal` says what).
    virtual bool feed(std::string_view bytes, std::string& replies, std::string& refusal) = 0;
};

// The listen backlog of a server of one chain: the longest queue the system
// allows (its somaxconn, at least SOMAXCONN), so that clients that connect
// while another is served wait their turn instead of being refused.
int listen_backlog();

class BitbangServer {
  public:
    // Messages about clients (a byte that is no command) go to `messages`.
    BitbangServer(RemoteBitbang& engine, std::FILE* messages);
    // The same server for another protocol; `messages` get the refusals.
    BitbangServer(ServedProtocol& protocol, std::FILE* messages);
    ~BitbangServer();
    BitbangServer(const BitbangServer&) = delete;
    BitbangServer& operator=(const BitbangServer&) = delete;

    // Binds the address and listens; false with `error` set when it cannot.
    // A Unix socket left behind by a server that is gone is replaced; a path
    // that is no socket, or one a live server listens on, is refused.
    bool listen(const ServeAddress& address, std::string& error);
    // What was bound: "127.0.0.1:3335", "[::1]:3335", "unix:PATH"; a port 0
    // shows the port the system chose.
    const std::string& bound_address() const { return bound_; }
    // Whether the bound address is reachable from other machines (a TCP
    // address outside the loopback range).
    bool reachable_from_outside() const { return outside_; }

    // Serves clients, one after the other, until request_stop(); then closes
    // the client being served.
    void run();
    // Safe to call from a signal handler or another thread, before or
    // during run().
    void request_stop();
    // Called once a client has sent nothing for a tenth of a second after
    // it last did: the logs write out what they hold, so they can be
    // followed while a client is quiet.
    void on_idle(std::function<void()> idle) { idle_ = std::move(idle); }

  private:
    void accept_client();
    void read_client();
    void flush_replies();
    void start_closing();
    void finish_client();
    void drop_client();

    std::unique_ptr<ServedProtocol> bitbang_;  // remote_bitbang, when the server owns it
    ServedProtocol& protocol_;
    std::FILE* messages_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    bool tcp_ = false;
    bool outside_ = false;
    std::string bound_;
    std::string unix_path_;  // removed again when the server goes

    int client_ = -1;
    std::string replies_;           // due, not yet taken by the socket
    bool closing_ = false;          // session over: sending what is due, then closing
    long long close_deadline_ = 0;  // monotonic ms at which a closing client is dropped
    std::function<void()> idle_;
    bool idle_due_ = false;  // bytes came since idle_ was last called
};

}  // namespace zok::sim

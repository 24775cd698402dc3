// SPDX-License-Identifier: Apache-2.0
// An XVC 1.0 server: one client at a time on a TCP or Unix socket, served by
// the same socket loop as remote_bitbang, whose messages go to an
// XvcProtocol. A client that sends what no XVC server takes is told so on
// the messages stream and its connection is closed, the protocol's only way
// to say no.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "sim/bitbang_server.h"
#include "sim/xvc.h"

namespace zok::sim {

class XvcServer {
  public:
    XvcServer(XvcProtocol& engine, std::FILE* messages)
        : protocol_(engine), server_(protocol_, messages) {}

    bool listen(const ServeAddress& address, std::string& error) {
        return server_.listen(address, error);
    }
    const std::string& bound_address() const { return server_.bound_address(); }
    bool reachable_from_outside() const { return server_.reachable_from_outside(); }
    void run() { server_.run(); }
    void request_stop() { server_.request_stop(); }
    void on_idle(std::function<void()> idle) { server_.on_idle(std::move(idle)); }

  private:
    class Protocol : public ServedProtocol {
      public:
        explicit Protocol(XvcProtocol& engine) : engine_(engine) {}
        void begin_session() override { engine_.begin_session(); }
        bool feed(std::string_view bytes, std::string& replies, std::string& refusal) override {
            if (engine_.feed(bytes, replies, refusal) == XvcProtocol::Status::Open) return true;
            refusal.insert(0, "xvc: ");
            return false;
        }

      private:
        XvcProtocol& engine_;
    };

    Protocol protocol_;
    BitbangServer server_;
};

}  // namespace zok::sim

// SPDX-License-Identifier: Apache-2.0
// The remote adapters that stand where the chain model stands behind the
// simulated board's GPIO block: the block turns the player's port writes
// into TCK edges with the TMS and TDI levels, and an adapter sends them on
// as cycles. Cycles wait in a batch that goes out when the player needs a
// TDO value, before a wait, when the batch is full, and at the end.
//
// A TDO sample is the value the chain presents before the next rising edge;
// XVC samples it only in the cycle that clocks that edge, whose TMS and TDI
// the player has not chosen yet when it reads. So at a TDO sample a copy of
// the process (fork) runs the player on, taking every TDO as 0, and hands
// back the TMS and TDI of each rising edge that follows a sample, up to the
// first that does not (the end of the scan's shifting: the player chooses
// TMS and TDI there without looking at TDO, which it only counts and
// stores until the scan is over). Those cycles go to the adapter with the
// batch in one exchange that gives every sample; the player then reads them
// one by one, and each of its rising edges must bring the levels the copy
// found, or the run stops.
//
// Round trips: one per run of compared bits (a scan's, up to 65536 bits),
// and on XVC one more for every shift: the batch needs beyond the vector
// length the server takes; a scan that compares nothing costs none of its
// own: its cycles go with the next exchange. Each remote_bitbang exchange is
// one send and one read of the replies to its 'R's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "sim/sim_board.h"

namespace zok::remote {

class RemoteAdapter : public sim::JtagTarget {
  public:
    void rising_edge(bool tms, bool tdi) final;
    void falling_edge() final {}
    bool tdo(bool tdi_line) const final;

    // Sends what is batched: before a wait the cycles must have happened.
    void flush();
    // The end of the run: the batch out, and the last exchange answered,
    // so the adapter has taken every cycle; then the session ends as the
    // protocol ends it.
    void finish();

    std::uint64_t tck_cycles() const { return cycles_; }
    std::uint64_t lookaheads() const { return lookaheads_; }
    const Connection& connection() const { return connection_; }

  protected:
    RemoteAdapter(const char* name, const std::string& address, std::chrono::milliseconds timeout)
        : connection_(name, address, timeout) {}

    // A cycle for the batch.
    virtual void queue(bool tms, bool tdi) = 0;
    // The batch, then the cycles `ahead` (bit 1 TMS, bit 0 TDI), in one
    // exchange: `samples` gets the TDO before each of their rising edges.
    virtual void exchange(const std::vector<unsigned char>& ahead,
                          std::vector<unsigned char>& samples) = 0;
    virtual void send_batch() = 0;
    virtual void end_session() = 0;

    Connection connection_;

  private:
    bool sample();
    [[noreturn]] void end_copy();

    std::vector<unsigned char> ahead_;    // cycles sent ahead of the player's edges
    std::vector<unsigned char> samples_;  // the TDO before each
    std::size_t next_ = 0;                // the next of them the player reaches
    bool known_ = false;                  // TDO is known until the next edge
    bool tdo_ = false;
    bool read_since_edge_ = false;  // in the copy: a sample since the last rising edge
    std::uint64_t cycles_ = 0;
    std::uint64_t lookaheads_ = 0;
};

// Opens the connection and greets the server (XVC: getinfo:); ends the
// process when the server cannot be used.
std::unique_ptr<RemoteAdapter> make_bitbang_adapter(const std::string& address,
                                                    std::chrono::milliseconds timeout);
std::unique_ptr<RemoteAdapter> make_xvc_adapter(const std::string& address,
                                                std::chrono::milliseconds timeout);

// True in the copy of the process that runs ahead to find the next cycles:
// it touches no connection, waits no time, and its output goes nowhere.
bool speculating();

}  // namespace zok::remote

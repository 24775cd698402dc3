// SPDX-License-Identifier: Apache-2.0
// The remote adapters that stand where the chain model stands behind the
// simulated board's GPIO block: the block turns the player's port writes
// into TCK edges with the TMS and TDI levels, and an adapter sends them on
// as cycles. Cycles wait in a batch that goes out only when the player
// needs a TDO value, before a wait, when the batch is full, and at the end.
//
// Round trips. remote_bitbang: one per TDO sample (the batch, then 'R'),
// none for a scan that compares nothing. XVC: a TDO sample is the value the
// chain presents before the next rising edge, and the server samples it in
// the cycle that clocks that edge, so the sample needs the TMS and TDI of
// the cycle the player has not chosen yet: a copy of the process (fork)
// runs the player on to that rising edge, with TDO taken as 0, and hands its
// TMS and TDI back; the batch and that cycle go in one shift:, whose last
// TDO bit is the sample. The player's own rising edge must then bring the
// same levels (the player chooses them without looking at TDO); if it ever
// does not, the run stops. So XVC costs one round trip (and one fork) per
// compared bit, and one per uncompared scan as long as the batch fits the
// vectors the server takes; longer runs of cycles take one per full batch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "connection.h"
#include "sim/sim_board.h"

namespace zok::remote {

class RemoteAdapter : public sim::JtagTarget {
  public:
    // Sends what is batched; before a wait the cycles must have happened.
    virtual void flush() = 0;
    // The end of the run: the batch out, the session closed as the
    // protocol does it.
    virtual void finish() = 0;
    virtual std::uint64_t tck_cycles() const = 0;
    const Connection& connection() const { return connection_; }

  protected:
    RemoteAdapter(const char* name, const std::string& address, std::chrono::milliseconds timeout)
        : connection_(name, address, timeout) {}
    Connection connection_;
};

// Opens the connection and greets the server (XVC: getinfo:); ends the
// process when the server cannot be used.
std::unique_ptr<RemoteAdapter> make_bitbang_adapter(const std::string& address,
                                                    std::chrono::milliseconds timeout);
std::unique_ptr<RemoteAdapter> make_xvc_adapter(const std::string& address,
                                                std::chrono::milliseconds timeout);

// True in the copy of the process that runs ahead to find the next cycle:
// it touches no connection, waits no time, and its output goes nowhere.
bool speculating();

}  // namespace zok::remote

// SPDX-License-Identifier: Apache-2.0
// XVC 1.0, the server's side, against the chain model:
// the client sends whole vectors of TMS and TDI and gets TDO back. This side
// knows nothing of sockets; it takes the bytes a client sent, in pieces of
// any size, and gives back the replies they call for.
//
//   getinfo:                    reply "xvcServer_v1.0:<N>\n"
//   settck: <period ns, 4 LE>   reply the period now in force (4 LE)
//   shift: <n, 4 LE> TMS TDI    reply the TDO vector; each vector ceil(n/8)
//                               bytes, bit 0 of byte 0 the first cycle
//
// For every cycle TMS and TDI are set, TDO is sampled as the last device
// presents it, and TCK is pulsed: a rising edge, then a falling edge, so the
// sample is the bit the rising edge shifts out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/chain/chain.h"
#include "sim/vcd.h"

namespace zok::sim {

class XvcProtocol {
  public:
    enum class Status : std::uint8_t {
        Open,    // every byte taken, the session goes on
        Refused  // a message no server takes: the session is over
    };

    // The bound of every vector, in bytes, that getinfo: announces.
    static constexpr std::uint32_t kMaxVectorBytes = 4096;
    // TCK period until a client sets one: 1 MHz.
    static constexpr std::uint32_t kDefaultPeriodNs = 1000;

    explicit XvcProtocol(Chain& chain) : chain_(chain) {}

    // Takes the messages in `bytes` (a message may be split across calls)
    // and appends the replies due to `replies`. On Refused, `refusal` says
    // what the client sent.
    Status feed(std::string_view bytes, std::string& replies, std::string& refusal);

    // A new client: a message the last one left unfinished is dropped; the
    // lines and the TCK period stay as they were.
    void begin_session() {
        ++sessions_;
        pending_.clear();
    }

    std::uint64_t tck_cycles() const { return tck_cycles_; }
    std::uint64_t shifts() const { return shifts_; }  // shift: messages served
    std::uint64_t sessions() const { return sessions_; }
    std::uint32_t period_ns() const { return period_ns_; }
    // Every cycle at the period in force when it was shifted.
    std::uint64_t target_time_ns() const { return time_ns_; }
    double target_time_ms() const { return static_cast<double>(time_ns_) / 1e6; }

    // The lines and the TAP states from now on to `vcd` (null: none), in
    // nanoseconds of the TCK period in force.
    void set_vcd(VcdWriter* vcd);

  private:
    // The message at the head of `bytes`: its length once complete, 0 while
    // it is not, or -1 when no server would take it (`refusal` set).
    long message_length(std::string_view bytes, std::string& refusal) const;
    void serve(std::string_view message, std::string& replies);
    void shift(std::uint32_t cycles, const unsigned char* tms, const unsigned char* tdi,
               std::string& replies);
    void sample_vcd(bool tck, bool tms, bool tdi);

    Chain& chain_;
    std::string pending_;  // the unfinished message of the session
    std::uint32_t period_ns_ = kDefaultPeriodNs;
    std::uint64_t tck_cycles_ = 0;
    std::uint64_t shifts_ = 0;
    std::uint64_t sessions_ = 0;
    std::uint64_t time_ns_ = 0;
    VcdWriter* vcd_ = nullptr;
};

// Little-endian 32-bit word at `p`, and the same appended to `out`.
inline std::uint32_t get_le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
inline void put_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

}  // namespace zok::sim

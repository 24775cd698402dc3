// SPDX-License-Identifier: Apache-2.0
// OpenOCD's remote_bitbang protocol, pin level, against the chain model: the
// client sets TCK, TMS, TDI, TRST and SRST with one byte each and asks for
// TDO with 'R'. This side knows nothing of sockets; it takes the bytes a
// client sent and gives back the reply bytes they call for.
//
//   '0'..'7'  TCK, TMS, TDI: '0' + (TCK << 2 | TMS << 1 | TDI)
//   'R'       reply '0' or '1': the TDO line
//   'r'..'u'  TRST, SRST: 'r' + (TRST << 1 | SRST), 1 meaning asserted
//   'B' 'b'   the blink LED: accepted, ignored
//   'Z' 'z'   wait 1 ms, 1 us: advances the simulated time
//   'Q'       end of the session
//
// TCK edges reach the chain as the lines change: a rising edge samples the
// TMS and TDI levels of the byte that raised TCK, a falling edge lets every
// device update and drive TDO. Asserting TRST resets every device to
// Test-Logic-Reset, and they stay there, whatever TCK does, until TRST is
// released. SRST is the system reset of the devices' logic, which the chain
// model has none of: its level is kept and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/chain/chain.h"
#include "sim/vcd.h"

namespace zok::sim {

class RemoteBitbang {
  public:
    enum class Status : std::uint8_t {
        Open,     // every byte consumed, the session goes on
        Quit,     // 'Q' consumed: the session is over
        BadByte,  // stopped at a byte that is no command: the session is over
    };

    struct FeedResult {
        std::size_t consumed = 0;  // bytes taken, 'Q' included, a bad byte not
        Status status = Status::Open;
    };

    explicit RemoteBitbang(Chain& chain) : chain_(chain) {}

    // Takes commands from `bytes` until they run out, a 'Q' or a byte that is
    // no command; appends the replies due to `replies`. A session may be fed
    // in pieces of any size: nothing depends on where one ends.
    FeedResult feed(std::string_view bytes, std::string& replies);

    // The lines keep their levels from one session to the next, as an
    // adapter's would when its cable is unplugged and plugged in again; only
    // the count of sessions changes.
    void begin_session() { ++sessions_; }

    bool tck() const { return tck_; }
    bool tms() const { return tms_; }
    bool tdi() const { return tdi_; }
    bool trst() const { return trst_; }
    bool srst() const { return srst_; }

    std::uint64_t tck_cycles() const { return tck_cycles_; }   // rising edges of TCK
    std::uint64_t characters() const { return characters_; }   // command bytes taken
    std::uint64_t sessions() const { return sessions_; }       // clients served
    std::uint64_t target_time_us() const { return time_us_; }  // the waits asked for
    double target_time_ms() const { return static_cast<double>(time_us_) / 1000.0; }

    // The client's lines and the TAP states from now on to `vcd` (null:
    // none), in nanoseconds of a 1 MHz TCK (every half cycle 500 ns) plus
    // the waits the client asked for.
    void set_vcd(VcdWriter* vcd);
    std::uint64_t vcd_time_ns() const {
        return (2 * tck_cycles_ - (tck_ ? 1u : 0u)) * 500u + time_us_ * 1000u;
    }

  private:
    void set_lines(unsigned levels);
    void sample_vcd();

    Chain& chain_;
    bool tck_ = false;
    bool tms_ = false;
    bool tdi_ = false;
    bool trst_ = false;
    bool srst_ = false;
    std::uint64_t tck_cycles_ = 0;
    std::uint64_t characters_ = 0;
    std::uint64_t sessions_ = 0;
    std::uint64_t time_us_ = 0;
    VcdWriter* vcd_ = nullptr;  // null when no dump is written: a flag check a command
};

// A byte for a message: 0x41 'A', or 0x0A alone when it does not print.
std::string describe_byte(unsigned char byte);

}  // namespace zok::sim

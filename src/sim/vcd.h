// SPDX-License-Identifier: Apache-2.0
// A Value Change Dump of a run, written as it goes: the board's TCK, TMS,
// TDI, TDO and TRST lines as wires and each device's TAP state as its
// four-bit code of IEEE 1149.1, for waveform viewers (GTKWave) and logic
// analyser software (sigrok).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/chain/chain.h"
#include "sim/log_clock.h"

namespace zok::sim {

// The levels of the JTAG lines at one moment; TRST is active low.
struct JtagLines {
    bool tck = false;
    bool tms = false;
    bool tdi = false;
    bool tdo = false;
    bool trst = true;
};

// The state's code in the dump: IEEE 1149.1's assignment (Test-Logic-Reset
// 0xF, Run-Test/Idle 0xC, Shift-DR 0x2, Shift-IR 0xA, ...).
std::uint8_t tap_state_code(TapState state);

class VcdWriter {
  public:
    // The header: one wire per line in scope "board"; in scope "chain" four
    // wires per device of `chain`, NAME_tap[3] to NAME_tap[0], its state's
    // code. `unit` is
    // the time unit, such as "1 ns". Writes go to `out` through a buffer;
    // their failures show in the stream's error flag.
    VcdWriter(std::FILE* out, const Chain& chain, const char* unit, const std::string& version);
    ~VcdWriter() { flush(); }
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // The lines and the chain at `time`, which never goes back: whatever
    // changed since the last call is written, stamped with `time`.
    void sample(std::uint64_t time, const JtagLines& lines, const Chain& chain);
    // A last time stamp, so a viewer shows the levels up to `time`; then
    // everything is handed to the stream.
    void finish(std::uint64_t time);
    // Hands what is buffered to the stream, and the stream's buffer to the
    // file.
    void flush();
    // The errno of the first write that failed, or 0.
    int error() const { return error_; }

  private:
    void stamp(std::uint64_t time);
    void put_wire(bool level, std::size_t id);
    static constexpr std::size_t STATE_BITS = 4;
    std::size_t state_id(std::size_t device, std::size_t bit) const;
    void put_state(std::size_t device, TapState state, TapState before, bool all);

    std::FILE* out_;
    std::vector<std::string> ids_;  // the lines', then the devices'
    std::string pending_;
    JtagLines lines_;
    std::vector<TapState> states_;
    std::uint64_t stamped_ = 0;
    bool started_ = false;
    int error_ = 0;
    LogClock clock_;
};

}  // namespace zok::sim

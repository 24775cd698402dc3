// SPDX-License-Identifier: Apache-2.0
// A Value Change Dump of a run, written as it goes: the board's TCK, TMS,
// TDI, TDO and TRST lines as wires and each device's TAP state as a string,
// for waveform viewers (GTKWave) and logic analyser software (sigrok).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/chain/chain.h"

namespace zok::sim {

// The levels of the JTAG lines at one moment; TRST is active low.
struct JtagLines {
    bool tck = false;
    bool tms = false;
    bool tdi = false;
    bool tdo = false;
    bool trst = true;
};

class VcdWriter {
  public:
    // The header: one wire per line in scope "board", one string signal per
    // device of `chain` in scope "chain", named after the device. `unit` is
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
    void flush();

  private:
    void stamp(std::uint64_t time);
    void put_wire(bool level, std::size_t id);
    void put_state(TapState state, std::size_t id);

    std::FILE* out_;
    std::vector<std::string> ids_;  // the lines', then the devices'
    std::string pending_;
    JtagLines lines_;
    std::vector<TapState> states_;
    std::uint64_t stamped_ = 0;
    bool started_ = false;
};

}  // namespace zok::sim

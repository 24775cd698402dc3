// SPDX-License-Identifier: Apache-2.0
// Trace lines of the simulated board: one per primitive call, upper-case
// hexadecimal with leading zeros. A long run traces hundreds of millions of
// calls, so lines are put together by hand in a buffer that goes to the
// stream when the next line does not fit: the stream only ever gets whole
// lines, and whatever else writes to it between (the scan log, on standard
// error too) never cuts one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "sim/log_clock.h"

namespace zok::sim {

class TraceWriter {
  public:
    TraceWriter() = default;
    ~TraceWriter() { flush(); }
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Lines go to `out` from now on (null: no trace), after the lines still
    // buffered for the stream before.
    void set_stream(std::FILE* out);
    bool on() const { return out_ != nullptr; }
    // False once a write to the stream failed; error() is then its errno.
    bool good() const { return error_ == 0; }
    int error() const { return error_; }

    // "PO 6100 00400000": port, then the value read or written.
    void port(const char* kind, std::uint16_t port, std::uint32_t value);
    // "MR 5140000C 0000F00100006100": register, then high and low half.
    void msr(const char* kind, std::uint32_t reg, std::uint64_t value);
    // Hands the buffered lines to the stream and flushes it.
    void flush();

  private:
    static constexpr std::size_t kLineMax = 2 + 1 + 8 + 1 + 16 + 1;
    char* room(std::size_t count);

    void write_out();

    std::FILE* out_ = nullptr;
    int error_ = 0;
    std::size_t used_ = 0;
    LogClock clock_;
    char buffer_[64 * 1024];
};

}  // namespace zok::sim

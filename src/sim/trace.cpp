// SPDX-License-Identifier: Apache-2.0
#include "sim/trace.h"

#include <cerrno>

namespace zok::sim {

namespace {

// `digits` upper-case hexadecimal digits of `value`, with leading zeros.
char* put_hex(char* to, std::uint64_t value, unsigned digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Fills from the last digit back; digits of the value beyond the count are dropped.
    for (unsigned d = digits; d-- > 0;) {
        to[d] = kDigits[value & 0xFu];
        value >>= 4;
    }
    return to + digits;
}

}  // namespace

void TraceWriter::set_stream(std::FILE* out) {
    // Runs before out_ changes, so buffered lines go to the stream they were written for.
    flush();
    out_ = out;
}

void TraceWriter::write_out() {
    if (out_ != nullptr && used_ > 0 && error_ == 0 &&
        std::fwrite(buffer_, 1, used_, out_) != used_) {
        error_ = errno != 0 ? errno : EIO;
    }
    // Emptied even with no stream or after a failure: the lines are then dropped, and tracing goes
    // on.
    used_ = 0;
}

char* TraceWriter::room(std::size_t count) {
    if (used_ + count > sizeof buffer_) write_out();
    char* at = buffer_ + used_;
    // The bytes count as used before they are filled, so the caller must fill all of them.
    used_ += count;
    return at;
}

void TraceWriter::port(const char* kind, std::uint16_t port, std::uint32_t value) {
    char* p = room(2 + 1 + 4 + 1 + 8 + 1);
    *p++ = kind[0];
    *p++ = kind[1];
    *p++ = ' ';
    p = put_hex(p, port, 4);
    *p++ = ' ';
    p = put_hex(p, value, 8);
    *p = '\n';
    if (clock_.due(1024)) flush();
}

void TraceWriter::msr(const char* kind, std::uint32_t reg, std::uint64_t value) {
    char* p = room(kLineMax);
    *p++ = kind[0];
    *p++ = kind[1];
    *p++ = ' ';
    p = put_hex(p, reg, 8);
    *p++ = ' ';
    p = put_hex(p, value, 16);
    *p = '\n';
    if (clock_.due(1024)) flush();
}

void TraceWriter::flush() {
    write_out();
    if (out_ != nullptr && std::fflush(out_) != 0 && error_ == 0) {
        // Keeps the first error only; EIO stands in when errno is 0, so a failure never reads as
        // success.
        error_ = errno != 0 ? errno : EIO;
    }
}

}  // namespace zok::sim

// SPDX-License-Identifier: Apache-2.0
// The scan log: what each device of the chain saw, one record per completed
// IR or DR scan per device and per run of Run-Test/Idle clocks, handed to a
// sink as soon as it is complete.
//
// Text form, one line per record:
//
//   NAME IR BITS in 0xHEX out 0xHEX
//   NAME DR REGISTER BITS in 0xHEX out 0xHEX
//   idle EDGES
//
// NAME is the device's name, REGISTER the selected data register, BITS the
// number of bits shifted (decimal) and EDGES the number of rising edges the
// chain stayed in Run-Test/Idle (decimal). Each HEX is the bits shifted in or
// out read as one number whose least significant bit is the first bit
// shifted, in upper-case hexadecimal padded with zeros to ceil(BITS / 4)
// digits (at least one digit, so a scan of no bits prints 0x0). Example:
//
//   cpld IR 8 in 0x10 out 0x01
//   cpld DR SCRATCH 64 in 0x0123456789ABCDEF out 0x0000000000000000
//   idle 100
//
// A scan longer than the chain's longest path (every device's longest
// register in a row) and than the longest scan a program file makes
// (196605 bits) is logged as cut: its BITS, then "cut to KEPT", and the
// first KEPT bits as above:
//
//   cpld DR BYPASS 50000000 cut to 196605 in 0x... out 0x...
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/chain/scan_bits.h"
#include "sim/log_clock.h"

namespace zok::sim {

// A bit vector, bit 0 first (for a scan: the first bit shifted).
using Bits = std::vector<bool>;

struct ScanRecord {
    enum class Kind : std::uint8_t { Ir, Dr, Idle };
    Kind kind = Kind::Idle;
    std::size_t device = 0;     // Ir, Dr: index in the chain
    std::string device_name;    // Ir, Dr
    std::string register_name;  // Dr: the data register selected during the scan
    std::uint64_t count = 0;    // Ir, Dr: bits shifted; Idle: rising edges in Run-Test/Idle
    ScanBits in;                // Ir, Dr: TDI level at each shift, first bit first
    ScanBits out;               // Ir, Dr: bit shifted out toward TDO at each shift
};

// Where the chain hands each record when it is complete. A sink may take the
// record's bits (move them out); the chain clears them before the next scan.
class ScanLogSink {
  public:
    virtual ~ScanLogSink() = default;
    virtual void write(ScanRecord& record) = 0;
};

// The text line of a record, without its newline.
std::string format_scan_record(const ScanRecord& record);

// `bits` as the hexadecimal number of the scan log (without "0x").
std::string bits_to_hex(const Bits& bits);

// Keeps every record, for tests and for tools that look at a log as a whole.
class ScanLogCollector : public ScanLogSink {
  public:
    void write(ScanRecord& record) override;

    std::vector<ScanRecord> records;
    // Every record as text, one line each.
    std::string text() const;
};

// Writes each record to a file descriptor as soon as it is complete, through
// a buffer, so memory stays flat however long the run. A signal handler may
// call write_out_from_signal_handler, which writes the records completed so
// far with nothing but write(2): a run stopped by a signal keeps its log up
// to its last complete record, and never a part of a line.
class ScanLogFile : public ScanLogSink {
  public:
    // `name` names the file in messages; the descriptor stays the caller's.
    ScanLogFile(int fd, std::string name);
    ScanLogFile(const ScanLogFile&) = delete;
    ScanLogFile& operator=(const ScanLogFile&) = delete;

    void write(ScanRecord& record) override;
    // Writes what is buffered. False, with a message naming the file in
    // `error`, when any write failed or a scan's bits could not be kept.
    bool finish(std::string& error);

    void write_out_from_signal_handler() noexcept;

  private:
    void append(const char* data, std::size_t count);
    // Writes the buffer out with the handled signals blocked, so the handler
    // never sees it half written.
    void flush();
    void write_all(const char* data, std::size_t count);
    // Keeps the first failure: "cannot write NAME: reason".
    void fail(const std::string& reason);

    static constexpr std::size_t kBufferSize = 64 * 1024;
    int fd_;
    std::string name_;
    std::vector<char> buffer_ = std::vector<char>(kBufferSize);
    std::size_t used_ = 0;
    // Bytes of whole records at the start of the buffer.
    volatile std::sig_atomic_t complete_ = 0;
    int errno_ = 0;
    std::string problem_;  // the first failure, for finish()
    LogClock clock_;
};

}  // namespace zok::sim

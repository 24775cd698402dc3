// SPDX-License-Identifier: Apache-2.0
// Writing a program file as a stream: the header with the integrity word
// (patched in at the end), the body byte by byte, and each scan operand in
// the smallest of the five data encodings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "zokformat/encoding.h"

namespace svf2zok {

using Bytes = std::vector<std::uint8_t>;

// The integrity CRC, a byte at a time: the same register as the player's
// nibble steps (reflected polynomial 0xA001 over bit-reversed bytes).
class Crc {
  public:
    void update(const std::uint8_t* data, std::size_t size);
    std::uint16_t value() const { return reg_; }

  private:
    std::uint16_t reg_ = 0;
};

class ProgramWriter {
  public:
    // Writes to file, which must be open for writing and seekable.
    ProgramWriter(std::FILE* file, bool compressed);

    bool compressed() const { return compressed_; }
    void opcode(std::uint8_t code) { put(code); }
    void byte(std::uint8_t value) { put(value); }
    void number(std::uint32_t value);
    // A scan operand: its code, then the data (encoded when compressed).
    void operand(std::uint8_t code, std::span<const std::uint8_t> data);
    // HIR TIR HDR TDR: length, and when not 0 the TDI operand byte, the
    // pattern as plain bytes and ENDDATA.
    void pattern(std::uint8_t code, std::uint16_t bits, std::span<const std::uint8_t> data);
    // Flushes everything and writes the integrity word; false when the
    // file could not be written.
    bool finish();
    std::uint64_t size() const { return written_ + pending_.size(); }

  private:
    void put(std::uint8_t value) {
        pending_.push_back(value);
        if (pending_.size() >= flush_size) flush();
    }
    void flush();

    static constexpr std::size_t flush_size = 1u << 20;
    std::FILE* file_;
    bool compressed_;
    bool failed_ = false;
    Bytes pending_;
    std::uint64_t written_ = 0;
    Crc crc_;
};

}  // namespace svf2zok

// SPDX-License-Identifier: Apache-2.0
// A program file read front to back in blocks, from memory or from a file,
// so that nothing needs the whole file at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "zokformat/file_offset.h"
#include "zokformat/number.h"

namespace zok::format {

class ByteInput {
  public:
    // Bytes in memory, the first of them at offset `base`.
    explicit ByteInput(std::span<const std::uint8_t> bytes, FileOffset base = 0);
    // A file from its current position on.
    explicit ByteInput(std::FILE* file);
    ByteInput(const ByteInput&) = delete;
    ByteInput& operator=(const ByteInput&) = delete;

    // Bytes taken so far, plus the base.
    FileOffset offset() const { return base_ + static_cast<FileOffset>(cur_ - begin_); }

    // The next byte, or -1 at the end (also when the file cannot be read:
    // read_failed() tells).
    int get() {
        if (cur_ == end_ && !refill()) return -1;
        return *cur_++;
    }

    // The next byte without taking it, or -1 at the end.
    int peek() {
        if (cur_ == end_ && !refill()) return -1;
        return *cur_;
    }

    // The bytes read ahead and not taken yet, read first when there are
    // none; empty at the end. skip() takes them.
    std::span<const std::uint8_t> window() {
        if (cur_ == end_) refill();
        return {cur_, end_};
    }

    // Takes up to n bytes, appended to out; returns how many there were.
    std::size_t read(std::size_t n, Bytes& out);
    // Takes up to n bytes without keeping them; how many there were.
    std::size_t skip(std::size_t n);
    // Takes every byte left.
    void skip_to_end();

    // Every block read from the file from now on is written to copy as
    // well (null: no longer), so that an input that cannot be read twice
    // can be read again from the copy.
    void copy_to(std::FILE* copy) { copy_ = copy; }
    // From the start on, keep the CRC of every byte at offset 3 or later:
    // the integrity word over what has been read. Call before any byte is
    // taken (peek takes none).
    void keep_crc();
    std::uint16_t crc() const { return crc_; }

    bool read_failed() const { return read_errno_ != 0; }
    int read_errno() const { return read_errno_; }
    bool copy_failed() const { return copy_errno_ != 0; }
    int copy_errno() const { return copy_errno_; }

  private:
    bool refill();
    void account(const std::uint8_t* from, const std::uint8_t* to);

    const std::uint8_t* begin_ = nullptr;
    const std::uint8_t* cur_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    FileOffset base_ = 0;
    std::FILE* file_ = nullptr;
    std::FILE* copy_ = nullptr;
    Bytes block_;
    bool crc_kept_ = false;
    std::uint16_t crc_ = 0;
    int read_errno_ = 0;
    int copy_errno_ = 0;
};

}  // namespace zok::format

// SPDX-License-Identifier: Apache-2.0
// The bits one device saw in one direction of a scan, first bit first, for
// the scan log. A scan can go on for as long as a client keeps TMS low in
// Shift-xR, so only the latest bits stay in memory: the earlier ones go, in
// blocks, to an anonymous temporary file beside the scan log, and memory
// stays bounded however long the scan is. The disk is bounded too: past a
// limit (the longest path of the chain: no register of it holds more) bits
// are counted and not kept, and the scan is logged as cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zok::sim {

class ScanBits {
  public:
    // Bits kept in memory before a block goes to the temporary file.
    static constexpr std::size_t kBlockWords = 1024;
    static constexpr std::uint64_t kBlockBits = kBlockWords * 64;

    ScanBits() = default;
    ~ScanBits();
    ScanBits(ScanBits&& other) noexcept;
    ScanBits& operator=(ScanBits&& other) noexcept;
    ScanBits(const ScanBits&) = delete;
    ScanBits& operator=(const ScanBits&) = delete;

    void push_back(bool bit) {
        if (size_ >= limit_) [[unlikely]] {
            ++size_;
            return;
        }
        word_ |= static_cast<std::uint64_t>(bit) << (size_ & 63u);
        if ((++size_ & 63u) == 0) end_word();
    }
    std::uint64_t size() const { return size_; }
    // Bits kept of a scan: the first `limit` (kept across clear()).
    void set_limit(std::uint64_t limit) { limit_ = limit; }
    std::uint64_t kept() const { return size_ < limit_ ? size_ : limit_; }
    bool cut() const { return size_ > limit_; }

    // The folder where the temporary files go (empty: $TMPDIR); the scan
    // log's own, so they take room where the log does.
    static void set_spill_folder(std::string folder);
    bool empty() const { return size_ == 0; }
    // Forgets every bit; the temporary file, if any, is kept for reuse.
    void clear();

    // False when a block could not be kept (no temporary file, or a write to
    // it failed); `error` is then the errno. The count stays right, but the
    // bits are lost.
    bool intact() const { return error_ == 0; }
    int error() const { return error_; }

    // The bits kept as the scan log's hexadecimal number: the first bit is
    // the least significant, padded with zeros to ceil(kept / 4) digits, at
    // least one. `out(const char* digits, std::size_t count)` is called with
    // the digits in order, most significant first, in pieces. False when a
    // block could not be read back.
    template <class Out>
    bool write_hex(Out&& out) const;

    // The same as one string, and every bit: for short scans and for tests.
    std::string hex() const;
    std::vector<bool> bits() const;

  private:
    void end_word();
    // Block `block` of the temporary file (bit kBlockBits * block first).
    bool read_block(std::uint64_t block, std::vector<std::uint64_t>& words) const;
    // Up to 16 digits of `word`, most significant first: digits `count`-1 to 0.
    static void word_digits(std::uint64_t word, unsigned count, char* to);

    std::uint64_t size_ = 0;
    std::uint64_t limit_ = ~std::uint64_t{0};
    std::uint64_t word_ = 0;            // the bits after the last whole word
    std::vector<std::uint64_t> words_;  // whole words after the last block written out
    std::uint64_t blocks_ = 0;          // blocks in the temporary file
    std::FILE* spill_ = nullptr;
    int error_ = 0;
};

template <class Out>
bool ScanBits::write_hex(Out&& out) const {
    if (!intact()) return false;
    const std::uint64_t size = kept();
    const std::uint64_t digits = size == 0 ? 1 : (size + 3) / 4;
    const std::uint64_t words = (size + 63) / 64;
    // Words are written from the last to the first; every word but the last
    // holds 16 digits.
    char text[1024] = {};
    std::size_t used = 0;
    auto emit_word = [&](std::uint64_t word, std::uint64_t index) {
        const std::uint64_t first_digit = index * 16;
        const auto count =
            static_cast<unsigned>(digits - first_digit < 16 ? digits - first_digit : 16);
        if (used + 16 > sizeof text) {
            out(static_cast<const char*>(text), used);
            used = 0;
        }
        word_digits(word, count, text + used);
        used += count;
    };
    if (size == 0) {
        text[used++] = '0';
    } else {
        std::uint64_t index = words;
        if ((size & 63u) != 0) emit_word(word_, --index);
        for (std::size_t k = words_.size(); k-- > 0;)
            emit_word(words_[k], --index);
        std::vector<std::uint64_t> block;
        for (std::uint64_t b = blocks_; b-- > 0;) {
            if (!read_block(b, block)) return false;
            for (std::size_t k = block.size(); k-- > 0;)
                emit_word(block[k], --index);
        }
    }
    if (used > 0) out(static_cast<const char*>(text), used);
    return true;
}

}  // namespace zok::sim

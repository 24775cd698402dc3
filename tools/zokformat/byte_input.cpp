// SPDX-License-Identifier: Apache-2.0
#include "zokformat/byte_input.h"

#include <algorithm>
#include <cerrno>

#include "zokformat/crc.h"

namespace zok::format {

namespace {

constexpr std::size_t block_size = std::size_t{1} << 16;
constexpr FileOffset crc_start = 3;  // the integrity word covers the bytes after itself

}  // namespace

ByteInput::ByteInput(std::span<const std::uint8_t> bytes, FileOffset base)
    : begin_(bytes.data()), cur_(bytes.data()), end_(bytes.data() + bytes.size()), base_(base) {}

ByteInput::ByteInput(std::FILE* file) : file_(file), block_(block_size) {
    begin_ = cur_ = end_ = block_.data();
}

void ByteInput::keep_crc() {
    crc_kept_ = true;
    // Counts what is already in the window: a whole memory input, or the block a peek has read.
    account(begin_, end_);
}

void ByteInput::account(const std::uint8_t* from, const std::uint8_t* to) {
    if (!crc_kept_) return;
    const FileOffset at = base_ + static_cast<FileOffset>(from - begin_);
    if (at + static_cast<FileOffset>(to - from) <= crc_start) return;
    // Ten bytes at offset 0 skip 3 and feed 7; from offset 3 on nothing is skipped.
    const auto skip = static_cast<std::size_t>(at < crc_start ? crc_start - at : 0);
    crc_ = crc16_update(crc_, std::span<const std::uint8_t>(from + skip, to));
}

bool ByteInput::refill() {
    if (file_ == nullptr || read_errno_ != 0) return false;
    // Must precede the pointer reset: the old block's length moves into base_, so offset() does
    // not jump.
    base_ += static_cast<FileOffset>(end_ - begin_);
    begin_ = cur_ = end_ = block_.data();
    const std::size_t got = std::fread(block_.data(), 1, block_.size(), file_);
    if (got == 0) {
        if (std::ferror(file_)) read_errno_ = errno != 0 ? errno : EIO;
        return false;
    }
    end_ = begin_ + got;
    account(begin_, end_);
    // After one failed write the copy gets nothing more, but reading goes on.
    if (copy_ != nullptr && copy_errno_ == 0 && std::fwrite(begin_, 1, got, copy_) != got)
        copy_errno_ = errno != 0 ? errno : EIO;
    return true;
}

std::size_t ByteInput::read(std::size_t n, Bytes& out) {
    std::size_t taken = 0;
    while (taken < n) {
        if (cur_ == end_ && !refill()) break;
        const std::size_t step = std::min(n - taken, static_cast<std::size_t>(end_ - cur_));
        out.insert(out.end(), cur_, cur_ + step);
        cur_ += step;
        taken += step;
    }
    return taken;
}

std::size_t ByteInput::skip(std::size_t n) {
    std::size_t taken = 0;
    while (taken < n) {
        if (cur_ == end_ && !refill()) break;
        const std::size_t step = std::min(n - taken, static_cast<std::size_t>(end_ - cur_));
        cur_ += step;
        taken += step;
    }
    return taken;
}

void ByteInput::skip_to_end() {
    cur_ = end_;
    while (refill())
        cur_ = end_;
}

}  // namespace zok::format

// SPDX-License-Identifier: Apache-2.0
#include "writer.h"

#include <algorithm>
#include <string_view>

#include "core/opcodes.h"
#include "zokformat/crc.h"
#include "zokformat/table.h"

namespace svf2zok {

// Builds the program in a memory buffer and streams it to the file in large chunks. The
// constructor queues the header with a zero integrity word, the body calls append to pending_, and
// flush() runs the CRC over each chunk as it goes out. finish() must come last: it seeks back to
// store the word, leaving the file position inside the header.
void Crc::update(const std::uint8_t* data, std::size_t size) {
    reg_ = zok::format::crc16_update(reg_, std::span<const std::uint8_t>(data, size));
}

ProgramWriter::ProgramWriter(std::FILE* file, bool compressed)
    : file_(file), compressed_(compressed) {
    pending_.reserve(flush_size + 65536);
    // The word is patched in by finish().
    put(zok::format::INTEGRITY_MARKER);
    put(0);
    put(0);
    for (char c : std::string_view("____12.1"))
        put(static_cast<std::uint8_t>(c));
    put(compressed ? zok::COMPRESSED : zok::UNCOMPRESSED);
}

// Seven bits a byte, lowest group first, with the top bit set while more follow: 300 becomes AC
// 02. Zero still writes one byte.
void ProgramWriter::number(std::uint32_t value) {
    std::uint32_t v = value;
    do {
        auto group = static_cast<std::uint8_t>(v & 0x7Fu);
        v >>= 7;
        if (v != 0) group = static_cast<std::uint8_t>(group | 0x80u);
        put(group);
    } while (v != 0);
}

void ProgramWriter::operand(std::uint8_t code, std::span<const std::uint8_t> data) {
    put(code);
    if (compressed_) {
        zok::format::encode_smallest_into(data, false, pending_);
    } else {
        pending_.insert(pending_.end(), data.begin(), data.end());
    }
    if (pending_.size() >= flush_size) flush();
}

void ProgramWriter::pattern(std::uint8_t code, std::uint16_t bits,
                            std::span<const std::uint8_t> data) {
    put(code);
    number(bits);
    // A zero length ends the record here, with no TDI byte or ENDDATA.
    if (bits == 0) return;
    put(zok::TDI);
    pending_.insert(pending_.end(), data.begin(), data.end());
    put(zok::ENDDATA);
}

void ProgramWriter::flush() {
    if (pending_.empty()) return;
    // The CRC covers every byte after the marker and the word.
    std::size_t skip = 0;
    if (written_ < 3) skip = std::min(static_cast<std::size_t>(3 - written_), pending_.size());
    crc_.update(pending_.data() + skip, pending_.size() - skip);
    // After one failed write nothing more is written, but written_ still advances, so size()
    // counts the bytes produced and finish() reports the failure.
    if (!failed_ && std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size()) {
        failed_ = true;
    }
    written_ += pending_.size();
    pending_.clear();
}

bool ProgramWriter::finish() {
    flush();
    const std::uint16_t word = crc_.value();
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(word >> 8),
                                   static_cast<std::uint8_t>(word & 0xFFu)};
    // The word sits at offset 1, high byte first, so the program must start at the beginning of
    // the file. fflush brings out errors that buffered writes have not shown yet.
    if (failed_ || std::fseek(file_, 1, SEEK_SET) != 0 || std::fwrite(bytes, 1, 2, file_) != 2 ||
        std::fflush(file_) != 0) {
        return false;
    }
    return true;
}

}  // namespace svf2zok

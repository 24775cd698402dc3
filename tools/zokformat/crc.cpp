// SPDX-License-Identifier: Apache-2.0
#include "zokformat/crc.h"

#include "progfile/crc.h"

namespace zok::format {

std::uint8_t reverse_bits(std::uint8_t byte) {
    return zok::reverse_bits(byte);
}

std::uint16_t crc16_update(std::uint16_t reg, std::span<const std::uint8_t> bytes) {
    return zok::crc_block(reg, bytes.data(), bytes.size());
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    return crc16_update(0, bytes);
}

std::uint16_t integrity_word(std::span<const std::uint8_t> file) {
    // The size test has to come first, since subspan(3) is undefined on a span shorter than three
    // bytes; a five-byte file has only bytes 3 and 4 covered.
    return file.size() <= 3 ? 0 : crc16(file.subspan(3));
}

}  // namespace zok::format

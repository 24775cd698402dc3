// SPDX-License-Identifier: Apache-2.0
#include "support/program_bytes.h"

namespace zok::test {

// Builds program files in memory from small byte vectors. The pieces come from number and
// lsb_first and are joined with cat or append; plain_file then puts the tag before the body, and
// sealed_file adds a marker byte and the word from integrity_word in front. That word covers tag
// and body, so both must be final before sealing.
Bytes number(std::uint32_t value) {
    Bytes out;
    do {
        auto group = static_cast<std::uint8_t>(value & 0x7Fu);
        value >>= 7;
        // The top bit says more groups follow, lowest group first: 300 gives 0xAC 0x02, and 0
        // still gives one byte.
        if (value != 0) group = static_cast<std::uint8_t>(group | 0x80u);
        out.push_back(group);
    } while (value != 0);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

void append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

Bytes lsb_first(std::uint64_t value, unsigned bits) {
    Bytes out((bits + 7) / 8, 0);
    // For value 6 and 3 bits, bits 1 and 2 set 0x40 and 0x20, giving 0x60. Shifting by 64 or more
    // is undefined, so later bits stay 0.
    for (unsigned i = 0; i < bits && i < 64; ++i) {
        if ((value >> i) & 1u)
            out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80u >> (i % 8)));
    }
    return out;
}

std::uint16_t integrity_word(const Bytes& bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int i = 0; i < 8; ++i) {
            const unsigned shifted = static_cast<unsigned>(crc) << 1;
            // The single byte 0x01 reaches 0x8000 after seven shifts and 0x8005 after the eighth;
            // reversed below, that is 0xA001.
            crc = static_cast<std::uint16_t>((crc & 0x8000u) != 0 ? shifted ^ 0x8005u : shifted);
        }
    }
    std::uint16_t reversed = 0;
    for (unsigned i = 0; i < 16; ++i) {
        if (((static_cast<unsigned>(crc) >> i) & 1u) != 0) {
            reversed = static_cast<std::uint16_t>(reversed | (1u << (15u - i)));
        }
    }
    return reversed;
}

Bytes plain_file(const Bytes& body, const std::string& tag) {
    Bytes out(tag.begin(), tag.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes sealed_file(const Bytes& body, const std::string& tag) {
    const Bytes rest = plain_file(body, tag);
    const std::uint16_t word = integrity_word(rest);
    Bytes out;
    out.reserve(rest.size() + 3);
    out.push_back(0x65);
    // High byte first: 0xA001 is stored as 0xA0 0x01.
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word));
    for (std::uint8_t b : rest)
        out.push_back(b);
    return out;
}

}  // namespace zok::test

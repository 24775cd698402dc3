// SPDX-License-Identifier: Apache-2.0
// Building program files byte by byte, with an integrity word computed
// independently of the player. Used by the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zok::test {

using Bytes = std::vector<std::uint8_t>;

// The variable-length number encoding.
Bytes number(std::uint32_t value);

// Concatenation: cat({0x1B}, number(5), {0x7F}).
Bytes cat(std::initializer_list<Bytes> parts);
// Adds `from` at the end of `to`.
void append(Bytes& to, const Bytes& from);

// A bit string as the player's buffers hold it (bit i is bit 7 - i % 8 of
// byte i / 8) from a number whose least significant bit is bit 0, the first
// bit shifted.
Bytes lsb_first(std::uint64_t value, unsigned bits);

// The integrity word of the bytes after the first three: the CRC-16 with
// polynomial 0x8005, initial 0, no reflection, no final XOR, its 16 bits
// reversed.
std::uint16_t integrity_word(const Bytes& bytes_after_word);

// tag + body, without integrity word.
Bytes plain_file(const Bytes& body, const std::string& tag = "____12.1");
// 0x65, integrity word, tag + body.
Bytes sealed_file(const Bytes& body, const std::string& tag = "____12.1");

}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
// SHA-256 (FIPS 180-4), for the run report: the digest a production line
// compares with the one published beside a program file. Plain 32-bit
// arithmetic, so the board's 32-bit build computes the same digest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zok {

struct Sha256 {
    std::uint32_t state[8];
    std::uint8_t block[64];
    std::uint32_t block_used;
    // Bytes hashed so far, as two 32-bit halves: no 64-bit type is needed
    // for the count either.
    std::uint32_t length_low;
    std::uint32_t length_high;
};

void sha256_start(Sha256& hash);
void sha256_update(Sha256& hash, const std::uint8_t* data, std::size_t length);
// The digest as 64 lower-case hexadecimal digits and a terminator.
void sha256_finish(Sha256& hash, char (&hex)[65]);

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
#include "core/sha256.h"

#include <cstring>

namespace zok {

namespace {

// Computes SHA-256 over a message handed in as pieces of any size. The caller keeps the running
// state in a Sha256 and must start it, update it zero or more times, then finish it once. Updates
// gather bytes into 64-byte blocks, and each full block is folded into the eight state words with
// this table, one entry per round. A separate byte count supplies the length that finishing
// appends after the padding. All word sums are meant to wrap modulo 2^32.
constexpr std::uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u,
};

// n must lie between 1 and 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit value.
std::uint32_t rotate_right(std::uint32_t x, unsigned n) {
    return (x >> n) | (x << (32u - n));
}

// Reads exactly 64 bytes at block and updates state in place. Bytes are fetched singly, so block
// needs no alignment and may point straight into a caller's data.
void compress(std::uint32_t (&state)[8], const std::uint8_t* block) {
    std::uint32_t w[64];
    // Words are big-endian whatever the host's byte order: bytes 61 62 63 80 become 0x61626380.
    for (unsigned i = 0; i < 16; ++i) {
        w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 |
               static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 8 |
               static_cast<std::uint32_t>(block[4 * i + 3]);
    }
    for (unsigned i = 16; i < 64; ++i) {
        const std::uint32_t s0 =
            rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 =
            rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (unsigned i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
        // Each bit of e picks the bit of f where it is 1 and of g where it is 0.
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choice + ROUND_CONSTANTS[i] + w[i];
        const std::uint32_t s0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        // The shift runs from h back to a, so each variable is read before it is overwritten; e
        // must take d before d takes c.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The block's result is added to the old state, not stored over it, which chains every block
    // to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void count_bytes(Sha256& hash, std::size_t length) {
    // Added in pieces that fit 32 bits, whatever the width of size_t.
    while (length > 0) {
        const std::uint32_t piece =
            length > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<std::uint32_t>(length);
        const std::uint32_t before = hash.length_low;
        hash.length_low += piece;
        // A wrapped sum is smaller than before: 0xFFFFFFF0 plus 0x20 gives 0x10, so one is
        // carried. A piece below 2^32 can carry at most once.
        if (hash.length_low < before) ++hash.length_high;
        length -= piece;
    }
}

}  // namespace

void sha256_start(Sha256& hash) {
    static constexpr std::uint32_t INITIAL[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u,
                                                 0xa54ff53au, 0x510e527fu, 0x9b05688cu,
                                                 0x1f83d9abu, 0x5be0cd19u};
    std::memcpy(hash.state, INITIAL, sizeof INITIAL);
    hash.block_used = 0;
    hash.length_low = 0;
    hash.length_high = 0;
}

void sha256_update(Sha256& hash, const std::uint8_t* data, std::size_t length) {
    count_bytes(hash, length);
    while (length > 0) {
        // Whole blocks are hashed from the caller's memory without a copy, but only while nothing
        // is buffered, or bytes would be hashed out of order.
        if (hash.block_used == 0 && length >= 64) {
            compress(hash.state, data);
            data += 64;
            length -= 64;
            continue;
        }
        // With 60 bytes buffered and 10 given, 4 complete the block and the other 6 start the next
        // one.
        std::size_t take = 64u - hash.block_used;
        if (take > length) take = length;
        std::memcpy(hash.block + hash.block_used, data, take);
        hash.block_used += static_cast<std::uint32_t>(take);
        data += take;
        length -= take;
        // Emptying a full block at once keeps block_used below 64 between calls, which the padding
        // sum in sha256_finish relies on.
        if (hash.block_used == 64) {
            compress(hash.state, hash.block);
            hash.block_used = 0;
        }
    }
}

// Padding goes through the same state, so the hash is used up afterwards: to read a digest and go
// on, finish a copy.
void sha256_finish(Sha256& hash, char (&hex)[65]) {
    // The message length in bits, as 64 bits big-endian.
    const std::uint32_t bits_high = hash.length_high << 3 | hash.length_low >> 29;
    const std::uint32_t bits_low = hash.length_low << 3;
    std::uint8_t tail[72] = {0x80};
    // Zeros run up to offset 56 of a block, leaving 8 bytes for the length. With 3 bytes buffered
    // pad is 53, and 3 + 53 + 8 = 64. With 56 buffered the length no longer fits, so pad is 64 and
    // the tail takes all 72 bytes. pad is at least 1, which leaves room for the 0x80.
    const std::uint32_t pad = hash.block_used < 56 ? 56u - hash.block_used : 120u - hash.block_used;
    for (unsigned i = 0; i < 4; ++i) {
        tail[pad + i] = static_cast<std::uint8_t>(bits_high >> (24 - 8 * i));
        tail[pad + 4 + i] = static_cast<std::uint8_t>(bits_low >> (24 - 8 * i));
    }
    // sha256_update counts the padding too; the saved halves put the count back to the message's
    // own bytes.
    const std::uint32_t length_low = hash.length_low;
    const std::uint32_t length_high = hash.length_high;
    sha256_update(hash, tail, pad + 8u);
    hash.length_low = length_low;
    hash.length_high = length_high;
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (unsigned i = 0; i < 32; ++i) {
        const std::uint8_t byte =
            static_cast<std::uint8_t>(hash.state[i / 4] >> (24 - 8 * (i % 4)));
        hex[2 * i] = DIGITS[byte >> 4];
        hex[2 * i + 1] = DIGITS[byte & 0xFu];
    }
    hex[64] = '\0';
}

}  // namespace zok

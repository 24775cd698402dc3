// SPDX-License-Identifier: Apache-2.0
#include "core/scan_data.h"

#include <cstring>

#include "core/bit_buffer.h"
#include "core/byte_source.h"
#include "core/opcodes.h"

namespace zok {

namespace {

// A bit stream read most significant bit first, a byte fetched only when its
// first bit is needed.
struct BitStream {
    std::uint32_t bits = 0;  // the low `left` bits are still to be taken
    unsigned left = 0;
    // The next `count` bits (1 to 8) as a number, first bit highest.
    unsigned take(unsigned count) {
        if (left < count) {
            bits = (bits << 8) | next_byte();
            left += 8;
        }
        left -= count;
        return (bits >> left) & ((1u << count) - 1u);
    }
};

void decode_bit_map(std::uint8_t* out, std::uint32_t n) {
    const std::uint8_t fill = next_byte();
    BitStream stream;
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = stream.take(1) == 0 ? fill : static_cast<std::uint8_t>(stream.take(8));
}

// Nibble j of the output is pattern[j % count] for every j below the last
// whole repetition, zero after it. The bytes repeat with a period of `count`
// nibbles when that is even, 2 * count otherwise: one period is made nibble
// by nibble, the rest copied from it.
void decode_nibble_pattern(std::uint8_t* out, std::uint32_t n, unsigned count) {
    std::uint8_t pattern[256];
    for (unsigned k = 0; k < count; k += 2) {
        const std::uint8_t byte = next_byte();
        pattern[k] = static_cast<std::uint8_t>(byte >> 4);
        pattern[k + 1] = static_cast<std::uint8_t>(byte & 0x0Fu);
    }
    if (n == 0) return;  // no buffer is needed for an empty operand
    std::memset(out, 0, n);
    const std::uint32_t filled = 2 * n / count * count;                     // nibbles
    const std::uint32_t period = (count % 2 == 0 ? count : 2 * count) / 2;  // bytes
    const std::uint32_t whole = filled / 2;  // bytes with both nibbles filled
    const std::uint32_t first = whole < period ? whole : period;
    for (std::uint32_t j = 0; j < 2 * first; ++j) {
        const std::uint8_t nibble = pattern[j % count];
        out[j / 2] = static_cast<std::uint8_t>(out[j / 2] | ((j & 1u) == 0 ? nibble << 4 : nibble));
    }
    // What is made is a whole number of periods: copying it onto its own
    // end keeps the pattern and doubles it.
    for (std::uint32_t done = first; done < whole;) {
        const std::uint32_t chunk = done < whole - done ? done : whole - done;
        std::memcpy(out + done, out, chunk);
        done += chunk;
    }
    if (filled % 2 != 0) out[whole] = static_cast<std::uint8_t>(pattern[(filled - 1) % count] << 4);
}

// The running state of one operand: whether FILE_ESCAPE was taken, and the
// byte whose runs carry a count.
struct Operand {
    bool compressed = false;
    bool escaped = false;
    bool run_counting = false;
    std::uint8_t run_byte = 0xFF;

    // The rest of the operand comes from the source under the block.
    void take_escape() {
        escaped = true;
        engine.scan_flags = static_cast<std::uint16_t>(engine.scan_flags & ~SCAN_FROM_BLOCK);
    }
    bool escape_allowed() const { return !escaped && (engine.scan_flags & SCAN_FROM_BLOCK) != 0; }

    void decode_plain(std::uint8_t* out, std::uint32_t n) {
        std::uint32_t i = 0;
        // In plain data any byte read from the block may be the escape; once
        // it is taken, or where there is none, the bytes are copied whole.
        if (!compressed) {
            while (i < n && escape_allowed()) {
                std::uint8_t byte = next_byte();
                if (byte == FILE_ESCAPE) {
                    take_escape();
                    byte = next_byte();
                }
                out[i++] = byte;
            }
        }
        if (!run_counting) {
            next_bytes(out + i, n - i);
            return;
        }
        while (i < n) {
            const std::uint8_t byte = next_byte();
            out[i++] = byte;
            if (byte != run_byte) continue;
            // A run that reaches past the operand's end is cut there.
            std::uint32_t run = static_cast<std::uint16_t>(read_number());
            if (run > n - i) run = n - i;
            std::memset(out + i, run_byte, run);
            i += run;
        }
    }
};

}  // namespace

ResultCode decode_scan_data(Buffer& buffer) {
    const std::uint32_t n = bytes_for_bits(engine.scan_bits);
    // The operand may be longer than SCANSIZE promised.
    if (const ResultCode grown = ensure_capacity(buffer, n); grown != RESULT_PASS) return grown;
    std::uint8_t* out = buffer.data;

    Operand operand;
    operand.compressed = (engine.scan_flags & SCAN_COMPRESSED) != 0;
    if (!operand.compressed) {
        operand.decode_plain(out, n);
    } else {
        std::uint8_t encoding = next_byte();
        // Only the encoding byte's place is tested in compressed data.
        if (encoding == FILE_ESCAPE && operand.escape_allowed()) {
            operand.take_escape();
            encoding = next_byte();
        }
        switch (encoding) {
            case ENC_PLAIN:
                operand.decode_plain(out, n);
                break;
            case ENC_ZERO_RUNS:
            case ENC_ONE_RUNS:
                operand.run_counting = true;
                operand.run_byte = encoding == ENC_ZERO_RUNS ? 0x00 : 0xFF;
                operand.decode_plain(out, n);
                break;
            case ENC_BIT_MAP:
                decode_bit_map(out, n);
                break;
            default:
                decode_nibble_pattern(out, n, encoding);
                break;
        }
    }
    if (operand.escaped) {
        engine.scan_flags = static_cast<std::uint16_t>(engine.scan_flags | SCAN_FROM_BLOCK);
    }
    return RESULT_PASS;
}

}  // namespace zok

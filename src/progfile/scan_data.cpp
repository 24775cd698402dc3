#include "progfile/scan_data.h"

#include <cstring>

#include "interp/bit_buffer.h"
#include "interp/opcodes.h"
#include "progfile/byte_source.h"

namespace zok {

namespace {

// A bit stream read most significant bit first, a byte fetched only when its
// first bit is needed.
struct BitStream {
    std::uint8_t byte = 0;
    unsigned left = 0;
    unsigned take() {
        if (left == 0) {
            byte = next_byte();
            left = 8;
        }
        --left;
        return (static_cast<unsigned>(byte) >> left) & 1u;
    }
};

void decode_bit_map(std::uint8_t* out, std::uint32_t n) {
    const std::uint8_t fill = next_byte();
    BitStream stream;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (stream.take() == 0) {
            out[i] = fill;
            continue;
        }
        unsigned literal = 0;
        for (int b = 0; b < 8; ++b)
            literal = (literal << 1) | stream.take();
        out[i] = static_cast<std::uint8_t>(literal);
    }
}

void decode_nibble_pattern(std::uint8_t* out, std::uint32_t n, unsigned count) {
    std::uint8_t pattern[256];
    for (unsigned k = 0; k < count; k += 2) {
        const std::uint8_t byte = next_byte();
        pattern[k] = static_cast<std::uint8_t>(byte >> 4);
        pattern[k + 1] = static_cast<std::uint8_t>(byte & 0x0Fu);
    }
    if (n != 0) std::memset(out, 0, n);  // no buffer is needed for an empty operand
    const std::uint32_t nibbles = 2 * n;
    const std::uint32_t filled = nibbles / count * count;
    for (std::uint32_t j = 0; j < filled; ++j) {
        const std::uint8_t nibble = pattern[j % count];
        out[j / 2] = static_cast<std::uint8_t>(out[j / 2] | ((j & 1u) == 0 ? nibble << 4 : nibble));
    }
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
        std::uint16_t pending = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (pending != 0) {
                --pending;
                out[i] = run_byte;
                continue;
            }
            std::uint8_t byte = next_byte();
            // In plain data any byte read from the block may be the escape.
            if (byte == FILE_ESCAPE && !compressed && escape_allowed()) {
                take_escape();
                byte = next_byte();
            }
            out[i] = byte;
            // A run that reaches past the operand's end is cut there.
            if (run_counting && byte == run_byte)
                pending = static_cast<std::uint16_t>(read_number());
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

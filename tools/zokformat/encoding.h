// SPDX-License-Identifier: Apache-2.0
// Scan data as stored: plain bytes, or in a COMPRESSED body one of five
// encodings chosen by the operand's first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "zokformat/number.h"

namespace zok::format {

enum class Encoding : std::uint8_t {
    plain,      // 0x00: n plain bytes
    zero_runs,  // 0x01: plain bytes, each 0x00 followed by a count of further 0x00
    one_runs,   // 0x02: plain bytes, each 0xFF followed by a count of further 0xFF
    bit_map,    // 0xFF: fill byte, then per byte a flag bit and, when 1, a literal byte
    nibble,     // N (3..254): ceil(N/2) bytes holding N nibbles, repeated over the data
};

struct EncodingChoice {
    Encoding kind = Encoding::plain;
    std::uint8_t param = 0;  // bit map: the fill byte; nibble pattern: N
    bool operator==(const EncodingChoice&) const = default;
};

// The encoding byte that selects choice (0xFF for the bit map, N for a pattern).
std::uint8_t encoding_byte(const EncodingChoice& choice);
// plain zeroruns oneruns bitmap nibble
std::string_view encoding_name(Encoding kind);

// Bytes of a scan of scan_bits bits: scan_bits / 8 rounded up.
inline std::size_t data_bytes(std::uint16_t scan_bits) {
    return (static_cast<std::size_t>(scan_bits) + 7) / 8;
}

// data stored with choice, encoding byte first. Empty when choice cannot give
// exactly data: a nibble pattern that does not repeat to data, or N outside
// 3..254.
std::optional<Bytes> encode(std::span<const std::uint8_t> data, const EncodingChoice& choice);
// The same into out (cleared first, its buffer reused); false when encode
// gives nothing.
bool encode_into(std::span<const std::uint8_t> data, const EncodingChoice& choice, Bytes& out);

// Where the run of bytes equal to data[from] that starts at `from` ends:
// the first index after it.
std::size_t long_run_end(std::span<const std::uint8_t> data, std::size_t from);
inline std::size_t run_end(std::span<const std::uint8_t> data, std::size_t from) {
    // Most runs of listed data are one byte long.
    const std::size_t next = from + 1;
    if (next == data.size() || data[next] != data[from]) return next;
    return long_run_end(data, from);
}

// The bytes of a zero-runs (run_byte 0x00) or one-runs (0xFF) operand after
// its encoding byte: every run of k run bytes is the run byte and the count
// k - 1.
void encode_runs(std::span<const std::uint8_t> data, std::uint8_t run_byte, Bytes& out);

struct Encoded {
    EncodingChoice choice;
    Bytes stored;  // encoding byte first
};

// True when `stored` (encoding byte first), which decodes to `data` with
// `choice`, is what encode_into writes for them: found from the stored
// bytes, without encoding the data again.
bool is_encoders_form(std::span<const std::uint8_t> data, const EncodingChoice& choice,
                      std::span<const std::uint8_t> stored);

// The shortest stored form; ties go to the first of plain, zero runs, one
// runs, bit map, nibble pattern. Inside a repeat block body an encoding byte
// 0x55 would be FILE_ESCAPE, so avoid_escape_byte rules out the pattern N = 85.
Encoded encode_smallest(std::span<const std::uint8_t> data, bool avoid_escape_byte);
// The same appended to out (encoding byte first), for a writer that streams;
// the choice made. Found from the sizes alone, in time linear in the data.
EncodingChoice encode_smallest_into(std::span<const std::uint8_t> data, bool avoid_escape_byte,
                                    Bytes& out);

// The fill that makes the bit map shortest: the most frequent byte (the
// lowest of equals).
std::uint8_t best_fill(std::span<const std::uint8_t> data);
// The shortest nibble pattern that repeats to data, if any.
std::optional<std::uint8_t> shortest_pattern(std::span<const std::uint8_t> data,
                                             bool avoid_escape_byte);

// Where decoding gets its bytes.
class ByteReader {
  public:
    virtual ~ByteReader() = default;
    // The next byte. Past the end a reader either gives 0xFF, as the player's
    // byte source does, or ends the decoding by throwing.
    virtual std::uint8_t next() = 0;
    // A run count whose fifth byte has bit 7 set. The count read so far is
    // used if this returns.
    virtual void bad_number() = 0;
    // The next n bytes appended to out, as n calls of next() would give
    // them; a reader that has them in blocks does better.
    virtual void take(std::size_t n, Bytes& out) {
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(next());
    }
    // The same with the bytes dropped.
    virtual void skip(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            next();
    }
};

struct DecodedData {
    Bytes data;  // the n bytes; when escaped, only those before the escape
    EncodingChoice choice;
    bool escaped = false;
};

// Reads one operand of n bytes, encoding byte first when compressed. With
// escapes (a repeat block body), a 0x55 where the player takes FILE_ESCAPE
// ends the reading: in place of the encoding byte when compressed, at any
// data byte when not. The rest of such an operand is in the source under the
// block and is read with a second call, escapes off, for n minus the bytes
// already read.
DecodedData decode_data(ByteReader& in, std::size_t n, bool compressed, bool escapes);
// The same into `out`, whose buffer is reused.
void decode_data(ByteReader& in, std::size_t n, bool compressed, bool escapes, DecodedData& out);

struct SkippedData {
    std::size_t size = 0;  // bytes decoded: n, or when escaped those before the escape
    EncodingChoice choice;
    bool escaped = false;
};

// decode_data for a reader that needs only where the operand ends: the same
// bytes read, the data not kept.
SkippedData skip_data(ByteReader& in, std::size_t n, bool compressed, bool escapes);

// decode_data and skip_data over bytes in memory that may end before the
// operand does, such as the block of a file being read: true when the
// operand ends inside `window` with no bad run count, its stored bytes the
// first `consumed` of the window. False tells nothing: the caller reads the
// operand the usual way, which also finds where it fails.
bool decode_in_window(std::span<const std::uint8_t> window, std::size_t n, bool compressed,
                      bool escapes, DecodedData& out, std::size_t& consumed);
bool skip_in_window(std::span<const std::uint8_t> window, std::size_t n, bool compressed,
                    bool escapes, SkippedData& out, std::size_t& consumed);

struct SpanDecoded {
    DecodedData decoded;
    std::size_t consumed = 0;  // bytes read, not counting reads past the end
    bool overrun = false;      // the decoding wanted more bytes than there are
    bool bad_number = false;
};

// decode_data over bytes in memory, escapes off.
SpanDecoded decode_span(std::span<const std::uint8_t> stored, std::size_t n, bool compressed);

}  // namespace zok::format

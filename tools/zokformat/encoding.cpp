// SPDX-License-Identifier: Apache-2.0
#include "zokformat/encoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/opcodes.h"

namespace zok::format {

namespace {

constexpr std::uint8_t ENC_PLAIN = 0x00, ENC_ZERO_RUNS = 0x01, ENC_ONE_RUNS = 0x02,
                       ENC_BIT_MAP = 0xFF;

// The bit map after its fill byte: per byte a flag bit, and the byte when it
// is not the fill, most significant bit first, padded with 0 bits; whole
// bytes leave the accumulator as they fill.
void append_bit_map(std::span<const std::uint8_t> data, std::uint8_t fill, Bytes& out) {
    const std::size_t start = out.size();
    out.resize(start + data.size() + data.size() / 8 + 1);  // at most nine bits a byte
    std::uint8_t* p = out.data() + start;
    unsigned acc = 0;
    unsigned used = 0;
    for (std::uint8_t byte : data) {
        if (byte == fill) {
            acc <<= 1;
            used += 1;
        } else {
            acc = (acc << 9) | 0x100u | byte;
            used += 9;
        }
        while (used >= 8) {
            used -= 8;
            *p++ = static_cast<std::uint8_t>(acc >> used);
        }
        acc &= (1u << used) - 1u;
    }
    if (used != 0) *p++ = static_cast<std::uint8_t>(acc << (8u - used));
    out.resize(static_cast<std::size_t>(p - out.data()));
}

std::uint8_t nibble_at(std::span<const std::uint8_t> data, std::size_t index) {
    const std::uint8_t byte = data[index / 2];
    return static_cast<std::uint8_t>(index % 2 == 0 ? byte >> 4 : byte & 0x0Fu);
}

// True when data is the pattern of its first N nibbles repeated 2n / N
// times with the nibbles after the last whole repetition 0.
bool repeats_with_period(std::span<const std::uint8_t> data, unsigned period) {
    const std::size_t nibbles = 2 * data.size();
    const std::size_t covered = nibbles / period * period;
    for (std::size_t j = period; j < covered; ++j)
        if (nibble_at(data, j) != nibble_at(data, j % period)) return false;
    for (std::size_t j = covered; j < nibbles; ++j)
        if (nibble_at(data, j) != 0) return false;
    return true;
}

// The N nibbles of a pattern, two a byte. With fewer than N nibbles of data
// the pattern is read and not used; the data is then all 0 and so is the
// pattern written.
void append_pattern(std::span<const std::uint8_t> data, unsigned period, Bytes& out) {
    const bool used = 2 * data.size() >= period;
    for (unsigned k = 0; k < period; k += 2) {
        unsigned byte = used ? static_cast<unsigned>(nibble_at(data, k)) << 4 : 0u;
        if (used && k + 1 < period) byte |= nibble_at(data, k + 1);
        out.push_back(static_cast<std::uint8_t>(byte));
    }
}

}  // namespace

std::uint8_t encoding_byte(const EncodingChoice& choice) {
    switch (choice.kind) {
        case Encoding::plain:
            return ENC_PLAIN;
        case Encoding::zero_runs:
            return ENC_ZERO_RUNS;
        case Encoding::one_runs:
            return ENC_ONE_RUNS;
        case Encoding::bit_map:
            return ENC_BIT_MAP;
        case Encoding::nibble:
            return choice.param;
    }
    return ENC_PLAIN;
}

std::string_view encoding_name(Encoding kind) {
    switch (kind) {
        case Encoding::plain:
            return "plain";
        case Encoding::zero_runs:
            return "zeroruns";
        case Encoding::one_runs:
            return "oneruns";
        case Encoding::bit_map:
            return "bitmap";
        case Encoding::nibble:
            return "nibble";
    }
    return "plain";
}

namespace {

// The encoding byte, then the data in that encoding.
void append_encoded(std::span<const std::uint8_t> data, const EncodingChoice& choice, Bytes& out) {
    out.push_back(encoding_byte(choice));
    switch (choice.kind) {
        case Encoding::plain:
            out.insert(out.end(), data.begin(), data.end());
            break;
        case Encoding::zero_runs:
            encode_runs(data, 0x00, out);
            break;
        case Encoding::one_runs:
            encode_runs(data, 0xFF, out);
            break;
        case Encoding::bit_map:
            out.push_back(choice.param);
            append_bit_map(data, choice.param, out);
            break;
        case Encoding::nibble:
            append_pattern(data, choice.param, out);
            break;
    }
}

}  // namespace

bool encode_into(std::span<const std::uint8_t> data, const EncodingChoice& choice, Bytes& out) {
    out.clear();
    if (choice.kind == Encoding::nibble &&
        (choice.param < 3 || choice.param > 254 || !repeats_with_period(data, choice.param)))
        return false;
    out.reserve(2 + data.size());
    append_encoded(data, choice, out);
    return true;
}

bool is_encoders_form(std::span<const std::uint8_t> data, const EncodingChoice& choice,
                      std::span<const std::uint8_t> stored) {
    const std::size_t n = data.size();
    switch (choice.kind) {
        case Encoding::plain:
            return stored.size() == n + 1;
        case Encoding::zero_runs:
        case Encoding::one_runs: {
            // The encoder writes each longest run of run bytes as the run
            // byte and its length less one in the fewest bytes: no count
            // wider than it needs or reaching past the end, and no run byte
            // right after a run.
            const std::uint8_t run_byte = choice.kind == Encoding::zero_runs ? 0x00 : 0xFF;
            std::size_t at = 1, filled = 0;
            bool after_run = false;
            while (filled < n && at < stored.size()) {
                if (stored[at] != run_byte) {
                    ++at;
                    ++filled;
                    after_run = false;
                    continue;
                }
                if (after_run) return false;
                // Most counts are one byte, and one byte is always the fewest.
                std::uint64_t raw = 0;
                std::size_t size = 1;
                if (at + 1 < stored.size() && stored[at + 1] < 0x80) {
                    raw = stored[at + 1];
                } else {
                    const DecodedNumber count = decode_number(stored.subspan(at + 1));
                    if (count.status != NumberStatus::ok || !is_minimal(count.number)) return false;
                    raw = count.number.raw;
                    size = count.size;
                }
                if (raw >= n - filled) return false;
                at += 1 + size;
                filled += 1 + static_cast<std::size_t>(raw);
                after_run = true;
            }
            return filled == n && at == stored.size();
        }
        case Encoding::bit_map: {
            // No byte equal to the fill written as a literal, and the bits
            // after the last byte's all 0.
            std::size_t bit = 16;
            auto read = [&](unsigned count) {
                unsigned value = 0;
                for (unsigned k = 0; k < count; ++k, ++bit)
                    value = value << 1 | ((unsigned{stored[bit / 8]} >> (7 - bit % 8)) & 1u);
                return value;
            };
            for (std::size_t i = 0; i < n; ++i) {
                if (bit + 1 > 8 * stored.size()) return false;
                if (read(1) == 0) continue;
                if (bit + 8 > 8 * stored.size() || read(8) == choice.param) return false;
            }
            if ((bit + 7) / 8 != stored.size()) return false;
            while (bit % 8 != 0)
                if (read(1) != 0) return false;
            return true;
        }
        case Encoding::nibble: {
            // The pattern's nibbles as the data begins, so nothing to check
            // but the nibble that pads an odd pattern; all 0 for data too
            // short to hold one whole pattern.
            const unsigned period = choice.param;
            if (period < 3 || period > 254 || stored.size() != 1 + (period + 1) / 2) return false;
            if (2 * n < period)
                return std::all_of(stored.begin() + 1, stored.end(),
                                   [](std::uint8_t b) { return b == 0; });
            return period % 2 == 0 || (stored.back() & 0x0Fu) == 0;
        }
    }
    return false;
}

std::optional<Bytes> encode(std::span<const std::uint8_t> data, const EncodingChoice& choice) {
    Bytes out;
    if (!encode_into(data, choice, out)) return std::nullopt;
    return out;
}

namespace {

// The stored size of data as zero runs or one runs, after the encoding byte.
std::size_t runs_size(std::span<const std::uint8_t> data, std::uint8_t run_byte) {
    std::size_t size = 0;
    std::size_t i = 0;
    while (i < data.size()) {
        if (data[i] != run_byte) {
            ++size;
            ++i;
            continue;
        }
        const std::size_t end = run_end(data, i);
        size += 1 + minimal_width(end - i - 1);
        i = end;
    }
    return size;
}

// The shortest period N (3..254, below `limit`, not 85 when avoid_escape_byte)
// with which the data's nibbles are a pattern repeated whole times, the
// nibbles after the last whole repetition being 0: the nibble pattern
// encoding's condition. Linear in the data.
std::optional<std::uint8_t> shortest_period(std::span<const std::uint8_t> data, unsigned limit,
                                            bool avoid_escape_byte) {
    auto allowed = [&](unsigned period) { return !(avoid_escape_byte && period == FILE_ESCAPE); };
    const std::size_t m = 2 * data.size();
    // Most data repeats with no short period: a few nibbles show it for
    // every candidate, without the linear pass below. With two whole
    // repetitions or more, the first nibbles of the first two are compared;
    // with fewer, only the linear pass can tell.
    bool maybe = false;
    for (unsigned period = 3; period <= 254 && period < limit && !maybe; ++period) {
        if (!allowed(period)) continue;
        if (m < 2 * std::size_t{period}) {
            maybe = true;
            break;
        }
        const std::size_t shown = std::min<std::size_t>(16, period);
        std::size_t j = 0;
        while (j < shown && nibble_at(data, j) == nibble_at(data, j + period))
            ++j;
        maybe = j == shown;
    }
    if (!maybe) return std::nullopt;
    thread_local std::vector<std::uint8_t> s;
    thread_local std::vector<std::uint32_t> z;
    s.resize(m);
    for (std::size_t j = 0; j < m; ++j)
        s[j] = nibble_at(data, j);
    std::size_t trailing_zeros = 0;
    while (trailing_zeros < m && s[m - 1 - trailing_zeros] == 0)
        ++trailing_zeros;
    // z[p]: how far the nibbles from p on agree with those from 0 on.
    z.assign(m + 1, 0);
    std::size_t left = 0, right = 0;
    for (std::size_t p = 1; p < m; ++p) {
        std::size_t len = 0;
        if (p < right) len = std::min<std::size_t>(right - p, z[p - left]);
        while (p + len < m && s[len] == s[p + len])
            ++len;
        z[p] = static_cast<std::uint32_t>(len);
        if (p + len > right) {
            left = p;
            right = p + len;
        }
    }
    for (unsigned period = 3; period <= 254 && period < limit; ++period) {
        if (!allowed(period)) continue;
        const std::size_t covered = m / period * period;
        if (m - covered > trailing_zeros) continue;
        if (covered > period && z[period] < covered - period) continue;
        return static_cast<std::uint8_t>(period);
    }
    return std::nullopt;
}

}  // namespace

std::uint8_t best_fill(std::span<const std::uint8_t> data) {
    std::array<std::size_t, 256> counts{};
    for (std::uint8_t byte : data)
        ++counts[byte];
    return static_cast<std::uint8_t>(std::max_element(counts.begin(), counts.end()) -
                                     counts.begin());
}

std::optional<std::uint8_t> shortest_pattern(std::span<const std::uint8_t> data,
                                             bool avoid_escape_byte) {
    return shortest_period(data, 255, avoid_escape_byte);
}

EncodingChoice encode_smallest_into(std::span<const std::uint8_t> data, bool avoid_escape_byte,
                                    Bytes& out) {
    const std::size_t n = data.size();
    // The bit map's fill: the most frequent byte, the lowest of equals.
    std::array<std::uint32_t, 256> counts{};
    for (std::uint8_t byte : data)
        ++counts[byte];
    const auto most = std::max_element(counts.begin(), counts.end());
    const auto fill = static_cast<std::uint8_t>(most - counts.begin());
    const std::size_t literals = n - *most;
    // The sizes alone decide; only the one chosen is written.
    EncodingChoice best{Encoding::plain, 0};
    std::size_t best_size = 1 + n;
    auto consider = [&](EncodingChoice choice, std::size_t size) {
        if (size < best_size) {
            best = choice;
            best_size = size;
        }
    };
    consider({Encoding::zero_runs, 0}, 1 + runs_size(data, 0x00));
    consider({Encoding::one_runs, 0}, 1 + runs_size(data, 0xFF));
    consider({Encoding::bit_map, fill}, 2 + (n + 8 * literals + 7) / 8);
    // A pattern of N nibbles takes 1 + ceil(N / 2) bytes: only periods
    // below 2 * best_size - 2 can win.
    if (best_size > 3) {
        const std::size_t limit = std::min<std::size_t>(2 * best_size - 2, 255);
        if (auto period = shortest_period(data, static_cast<unsigned>(limit), avoid_escape_byte))
            consider({Encoding::nibble, *period}, 1 + (*period + 1u) / 2);
    }
    append_encoded(data, best, out);
    return best;
}

Encoded encode_smallest(std::span<const std::uint8_t> data, bool avoid_escape_byte) {
    Encoded e;
    e.choice = encode_smallest_into(data, avoid_escape_byte, e.stored);
    return e;
}

namespace {

template <typename Reader>
std::uint32_t read_count(Reader& in) {
    const DecodedNumber count = read_number([&] { return int{in.next()}; });
    if (count.status == NumberStatus::too_long) in.bad_number();
    return count.number.value();
}

template <typename Reader>
class BitReader {
  public:
    explicit BitReader(Reader& in) : in_(in) {}
    bool bit() {
        if (left_ == 0) {
            byte_ = in_.next();
            left_ = 8;
        }
        --left_;
        return ((static_cast<unsigned>(byte_) >> left_) & 1u) != 0;
    }
    std::uint8_t byte() {
        unsigned value = 0;
        for (int b = 0; b < 8; ++b)
            value = (value << 1) | (bit() ? 1u : 0u);
        return static_cast<std::uint8_t>(value);
    }

  private:
    Reader& in_;
    std::uint8_t byte_ = 0;
    unsigned left_ = 0;
};

// Where decoded bytes go: kept, or only counted by a reader that needs to
// know where the operand ends and not what it holds.
class KeepBytes {
  public:
    explicit KeepBytes(Bytes& data) : data_(data) { data_.clear(); }
    void push(std::uint8_t byte) { data_.push_back(byte); }
    void fill(std::size_t count, std::uint8_t byte) { data_.insert(data_.end(), count, byte); }
    void append(std::span<const std::uint8_t> bytes) {
        data_.insert(data_.end(), bytes.begin(), bytes.end());
    }
    template <typename Reader>
    void take(Reader& in, std::size_t n) {
        data_.reserve(n);
        in.take(n, data_);
    }
    // n bytes of the nibble pattern's N nibbles repeated, zeros after the
    // last whole repetition.
    void pattern(const std::array<std::uint8_t, 128>& nibbles, unsigned period, std::size_t n) {
        data_.assign(n, 0);
        const std::size_t covered = 2 * n / period * period;
        for (std::size_t j = 0; j < covered; ++j) {
            const std::uint8_t nib = nibble_at(nibbles, j % period);
            std::uint8_t& byte = data_[j / 2];
            byte = static_cast<std::uint8_t>(j % 2 == 0 ? byte | (nib << 4) : byte | nib);
        }
    }
    std::size_t size() const { return data_.size(); }

  private:
    Bytes& data_;
};

class CountBytes {
  public:
    void push(std::uint8_t) { ++count_; }
    void fill(std::size_t count, std::uint8_t) { count_ += count; }
    void append(std::span<const std::uint8_t> bytes) { count_ += bytes.size(); }
    template <typename Reader>
    void take(Reader& in, std::size_t n) {
        in.skip(n);
        count_ += n;
    }
    void pattern(const std::array<std::uint8_t, 128>&, unsigned, std::size_t n) { count_ = n; }
    std::size_t size() const { return count_; }

  private:
    std::size_t count_ = 0;
};

// Bytes in memory as decode_into reads them, without a virtual call a byte:
// past the end it gives 0xFF, as the player's byte source does, and notes
// that it did.
class SpanCursor {
  public:
    explicit SpanCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint8_t next() {
        if (pos < bytes_.size()) return bytes_[pos++];
        overrun = true;
        return 0xFF;
    }
    void bad_number() { bad_number_seen = true; }
    // The bytes not read yet.
    std::span<const std::uint8_t> ahead() const { return bytes_.subspan(pos); }
    void take(std::size_t n, Bytes& out) {
        const std::size_t have = std::min(n, bytes_.size() - pos);
        const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(pos);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(have));
        pos += have;
        if (have == n) return;
        out.insert(out.end(), n - have, 0xFF);
        overrun = true;
    }
    void skip(std::size_t n) {
        const std::size_t have = std::min(n, bytes_.size() - pos);
        pos += have;
        if (have < n) overrun = true;
    }

    std::size_t pos = 0;  // bytes read, not counting reads past the end
    bool overrun = false;
    bool bad_number_seen = false;

  private:
    std::span<const std::uint8_t> bytes_;
};

template <typename Reader, typename Out>
void decode_into(Reader& in, std::size_t n, bool compressed, bool escapes, Out& out,
                 EncodingChoice& choice, bool& escaped) {
    choice = {};
    escaped = false;
    bool run_counting = false;
    std::uint8_t run_byte = 0xFF;
    if (compressed) {
        const std::uint8_t code = in.next();
        if (escapes && code == FILE_ESCAPE) {
            escaped = true;
            return;
        }
        switch (code) {
            case ENC_PLAIN:
                break;
            case ENC_ZERO_RUNS:
                choice.kind = Encoding::zero_runs;
                run_counting = true;
                run_byte = 0x00;
                break;
            case ENC_ONE_RUNS:
                choice.kind = Encoding::one_runs;
                run_counting = true;
                run_byte = 0xFF;
                break;
            case ENC_BIT_MAP: {
                choice = {Encoding::bit_map, in.next()};
                BitReader<Reader> bits(in);
                for (std::size_t i = 0; i < n; ++i)
                    out.push(bits.bit() ? bits.byte() : choice.param);
                return;
            }
            default: {
                choice = {Encoding::nibble, code};
                std::array<std::uint8_t, 128> nibbles{};
                for (unsigned k = 0; k < code; k += 2)
                    nibbles[k / 2] = in.next();
                out.pattern(nibbles, code, n);
                return;
            }
        }
    }
    // Plain bytes with no escape to look for: all of them at once.
    if (!run_counting && !(escapes && !compressed)) {
        out.take(in, n);
        return;
    }
    std::size_t i = 0;
    // Runs over bytes in memory: the literal bytes up to the next run byte
    // found and taken at once. Where the bytes end first, the loop below
    // goes on from there a byte at a time, as the cursor reads past its end.
    if constexpr (std::is_same_v<Reader, SpanCursor>) {
        while (run_counting && i < n) {
            const std::span<const std::uint8_t> ahead = in.ahead();
            const std::size_t most = std::min(n - i, ahead.size());
            if (most == 0) break;
            const auto* const hit =
                static_cast<const std::uint8_t*>(std::memchr(ahead.data(), run_byte, most));
            const std::size_t literal =
                hit == nullptr ? most : static_cast<std::size_t>(hit - ahead.data());
            out.append(ahead.first(literal));
            in.pos += literal;
            i += literal;
            if (hit == nullptr) break;
            out.push(in.next());
            ++i;
            // A count that reaches past the operand's end is cut there.
            const std::uint32_t count = static_cast<std::uint16_t>(read_count(in));
            const std::size_t run = std::min<std::size_t>(count, n - i);
            out.fill(run, run_byte);
            i += run;
        }
    }
    std::uint32_t pending = 0;
    for (; i < n; ++i) {
        if (pending != 0) {
            const std::size_t run = std::min<std::size_t>(pending, n - i);
            out.fill(run, run_byte);
            pending = 0;
            i += run - 1;
            continue;
        }
        const std::uint8_t byte = in.next();
        if (escapes && !compressed && byte == FILE_ESCAPE) {
            escaped = true;
            return;
        }
        out.push(byte);
        // A count that reaches past the operand's end is cut there.
        if (run_counting && byte == run_byte) pending = static_cast<std::uint16_t>(read_count(in));
    }
}

}  // namespace

void decode_data(ByteReader& in, std::size_t n, bool compressed, bool escapes,
                 DecodedData& result) {
    KeepBytes out(result.data);
    decode_into(in, n, compressed, escapes, out, result.choice, result.escaped);
}

SkippedData skip_data(ByteReader& in, std::size_t n, bool compressed, bool escapes) {
    SkippedData result;
    CountBytes out;
    decode_into(in, n, compressed, escapes, out, result.choice, result.escaped);
    result.size = out.size();
    return result;
}

DecodedData decode_data(ByteReader& in, std::size_t n, bool compressed, bool escapes) {
    DecodedData result;
    decode_data(in, n, compressed, escapes, result);
    return result;
}

bool decode_in_window(std::span<const std::uint8_t> window, std::size_t n, bool compressed,
                      bool escapes, DecodedData& out, std::size_t& consumed) {
    SpanCursor cursor(window);
    KeepBytes keep(out.data);
    decode_into(cursor, n, compressed, escapes, keep, out.choice, out.escaped);
    consumed = cursor.pos;
    return !cursor.overrun && !cursor.bad_number_seen;
}

bool skip_in_window(std::span<const std::uint8_t> window, std::size_t n, bool compressed,
                    bool escapes, SkippedData& out, std::size_t& consumed) {
    SpanCursor cursor(window);
    CountBytes count;
    decode_into(cursor, n, compressed, escapes, count, out.choice, out.escaped);
    out.size = count.size();
    consumed = cursor.pos;
    return !cursor.overrun && !cursor.bad_number_seen;
}

SpanDecoded decode_span(std::span<const std::uint8_t> stored, std::size_t n, bool compressed) {
    SpanCursor cursor(stored);
    SpanDecoded result;
    KeepBytes keep(result.decoded.data);
    decode_into(cursor, n, compressed, false, keep, result.decoded.choice, result.decoded.escaped);
    result.consumed = cursor.pos;
    result.overrun = cursor.overrun;
    result.bad_number = cursor.bad_number_seen;
    return result;
}

std::size_t long_run_end(std::span<const std::uint8_t> data, std::size_t from) {
    const std::uint8_t value = data[from];
    std::size_t end = from + 1;
    // Eight bytes at a time where the machine's byte order allows: scan
    // data is mostly long runs.
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t repeated = 0x0101010101010101u * value;
        while (data.size() - end >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, data.data() + end, sizeof word);
            const std::uint64_t other = word ^ repeated;
            if (other != 0) return end + static_cast<std::size_t>(std::countr_zero(other)) / 8;
            end += 8;
        }
    }
    while (end < data.size() && data[end] == value)
        ++end;
    return end;
}

void encode_runs(std::span<const std::uint8_t> data, std::uint8_t run_byte, Bytes& out) {
    // Written in place: a run of k run bytes takes 1 + minimal_width(k - 1)
    // bytes, never more than 2k, and any other byte one.
    const std::size_t start = out.size();
    out.resize(start + 2 * data.size());
    std::uint8_t* p = out.data() + start;
    std::size_t i = 0;
    while (i < data.size()) {
        // The bytes up to the next run byte, as they are.
        const void* found = std::memchr(data.data() + i, run_byte, data.size() - i);
        const std::size_t at =
            found == nullptr
                ? data.size()
                : static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data.data());
        if (at != i) std::memcpy(p, data.data() + i, at - i);
        p += at - i;
        if (at == data.size()) break;
        const std::size_t end = run_end(data, at);
        // A run of k equal bytes is the run byte and the count k - 1.
        *p++ = run_byte;
        p = write_number(p, make_number(end - at - 1));
        i = end;
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace zok::format

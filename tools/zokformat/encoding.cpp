#include "zokformat/encoding.h"

#include <algorithm>
#include <array>

#include "core/opcodes.h"

namespace zok::format {

namespace {

constexpr std::uint8_t ENC_PLAIN = 0x00, ENC_ZERO_RUNS = 0x01, ENC_ONE_RUNS = 0x02,
                       ENC_BIT_MAP = 0xFF;

class BitWriter {
  public:
    explicit BitWriter(Bytes& out) : out_(out) {}
    void bit(bool one) {
        if (used_ == 0) out_.push_back(0);
        if (one) out_.back() = static_cast<std::uint8_t>(out_.back() | (0x80u >> used_));
        used_ = (used_ + 1) % 8;
    }
    void byte(std::uint8_t value) {
        for (unsigned b = 0; b < 8; ++b)
            bit(((static_cast<unsigned>(value) >> (7 - b)) & 1u) != 0);
    }

  private:
    Bytes& out_;
    unsigned used_ = 0;
};

std::uint8_t nibble_at(std::span<const std::uint8_t> data, std::size_t index) {
    const std::uint8_t byte = data[index / 2];
    return static_cast<std::uint8_t>(index % 2 == 0 ? byte >> 4 : byte & 0x0Fu);
}

// True when data is the pattern of its first n nibbles repeated 2n / N times
// with the nibbles after the last whole repetition 0.
bool repeats_with_period(std::span<const std::uint8_t> data, unsigned period) {
    const std::size_t nibbles = 2 * data.size();
    const std::size_t covered = nibbles / period * period;
    for (std::size_t j = period; j < covered; ++j)
        if (nibble_at(data, j) != nibble_at(data, j % period)) return false;
    for (std::size_t j = covered; j < nibbles; ++j)
        if (nibble_at(data, j) != 0) return false;
    return true;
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

std::optional<Bytes> encode(std::span<const std::uint8_t> data, const EncodingChoice& choice) {
    Bytes out;
    out.push_back(encoding_byte(choice));
    switch (choice.kind) {
        case Encoding::plain:
            out.resize(1 + data.size());
            std::copy(data.begin(), data.end(), out.begin() + 1);
            break;
        case Encoding::zero_runs:
            encode_runs(data, 0x00, out);
            break;
        case Encoding::one_runs:
            encode_runs(data, 0xFF, out);
            break;
        case Encoding::bit_map: {
            out.push_back(choice.param);
            BitWriter bits(out);
            for (std::uint8_t byte : data) {
                bits.bit(byte != choice.param);
                if (byte != choice.param) bits.byte(byte);
            }
            break;
        }
        case Encoding::nibble: {
            const unsigned period = choice.param;
            if (period < 3 || period > 254 || !repeats_with_period(data, period)) return {};
            // With fewer than N nibbles of data the pattern is read and not
            // used; the data is then all 0 and so is the pattern written.
            const bool used = 2 * data.size() >= period;
            for (unsigned k = 0; k < period; k += 2) {
                unsigned byte = used ? static_cast<unsigned>(nibble_at(data, k)) << 4 : 0u;
                if (used && k + 1 < period) byte |= nibble_at(data, k + 1);
                out.push_back(static_cast<std::uint8_t>(byte));
            }
            break;
        }
    }
    return out;
}

std::uint8_t best_fill(std::span<const std::uint8_t> data) {
    std::array<std::size_t, 256> counts{};
    for (std::uint8_t byte : data)
        ++counts[byte];
    return static_cast<std::uint8_t>(std::max_element(counts.begin(), counts.end()) -
                                     counts.begin());
}

std::optional<std::uint8_t> shortest_pattern(std::span<const std::uint8_t> data,
                                             bool avoid_escape_byte) {
    for (unsigned period = 3; period <= 254; ++period) {
        if (avoid_escape_byte && period == FILE_ESCAPE) continue;
        if (repeats_with_period(data, period)) return static_cast<std::uint8_t>(period);
    }
    return {};
}

Encoded encode_smallest(std::span<const std::uint8_t> data, bool avoid_escape_byte) {
    std::vector<EncodingChoice> candidates = {
        {Encoding::plain, 0},
        {Encoding::zero_runs, 0},
        {Encoding::one_runs, 0},
        {Encoding::bit_map, best_fill(data)},
    };
    if (auto period = shortest_pattern(data, avoid_escape_byte))
        candidates.push_back({Encoding::nibble, *period});
    Encoded best;
    for (const EncodingChoice& choice : candidates) {
        std::optional<Bytes> stored = encode(data, choice);
        if (stored && (best.stored.empty() || stored->size() < best.stored.size()))
            best = Encoded{choice, std::move(*stored)};
    }
    return best;
}

namespace {

std::uint32_t read_count(ByteReader& in) {
    const DecodedNumber count = read_number([&] { return int{in.next()}; });
    if (count.status == NumberStatus::too_long) in.bad_number();
    return count.number.value();
}

class BitReader {
  public:
    explicit BitReader(ByteReader& in) : in_(in) {}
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
    ByteReader& in_;
    std::uint8_t byte_ = 0;
    unsigned left_ = 0;
};

}  // namespace

void decode_data(ByteReader& in, std::size_t n, bool compressed, bool escapes,
                 DecodedData& result) {
    result.data.clear();
    result.choice = {};
    result.escaped = false;
    bool run_counting = false;
    std::uint8_t run_byte = 0xFF;
    if (compressed) {
        const std::uint8_t code = in.next();
        if (escapes && code == FILE_ESCAPE) {
            result.escaped = true;
            return;
        }
        switch (code) {
            case ENC_PLAIN:
                break;
            case ENC_ZERO_RUNS:
                result.choice.kind = Encoding::zero_runs;
                run_counting = true;
                run_byte = 0x00;
                break;
            case ENC_ONE_RUNS:
                result.choice.kind = Encoding::one_runs;
                run_counting = true;
                run_byte = 0xFF;
                break;
            case ENC_BIT_MAP: {
                result.choice = {Encoding::bit_map, in.next()};
                BitReader bits(in);
                result.data.reserve(n);
                for (std::size_t i = 0; i < n; ++i)
                    result.data.push_back(bits.bit() ? bits.byte() : result.choice.param);
                return;
            }
            default: {
                result.choice = {Encoding::nibble, code};
                std::array<std::uint8_t, 128> pattern{};
                for (unsigned k = 0; k < code; k += 2)
                    pattern[k / 2] = in.next();
                result.data.assign(n, 0);
                const std::size_t covered = 2 * n / code * code;
                for (std::size_t j = 0; j < covered; ++j) {
                    const std::uint8_t nib = nibble_at(pattern, j % code);
                    std::uint8_t& byte = result.data[j / 2];
                    byte = static_cast<std::uint8_t>(j % 2 == 0 ? byte | (nib << 4) : byte | nib);
                }
                return;
            }
        }
    }
    result.data.reserve(n);
    // Plain bytes with no escape to look for: all of them at once.
    if (!run_counting && !(escapes && !compressed)) {
        in.take(n, result.data);
        return;
    }
    std::uint32_t pending = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (pending != 0) {
            --pending;
            result.data.push_back(run_byte);
            continue;
        }
        const std::uint8_t byte = in.next();
        if (escapes && !compressed && byte == FILE_ESCAPE) {
            result.escaped = true;
            return;
        }
        result.data.push_back(byte);
        // A count that reaches past the operand's end is cut there.
        if (run_counting && byte == run_byte) pending = static_cast<std::uint16_t>(read_count(in));
    }
}

DecodedData decode_data(ByteReader& in, std::size_t n, bool compressed, bool escapes) {
    DecodedData result;
    decode_data(in, n, compressed, escapes, result);
    return result;
}

namespace {

class SpanReader : public ByteReader {
  public:
    explicit SpanReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint8_t next() override {
        if (pos_ < bytes_.size()) return bytes_[pos_++];
        overrun_ = true;
        return 0xFF;
    }
    void bad_number() override { bad_number_ = true; }
    std::size_t pos_ = 0;
    bool overrun_ = false;
    bool bad_number_ = false;

  private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace

SpanDecoded decode_span(std::span<const std::uint8_t> stored, std::size_t n, bool compressed) {
    SpanReader reader(stored);
    SpanDecoded result;
    result.decoded = decode_data(reader, n, compressed, false);
    result.consumed = reader.pos_;
    result.overrun = reader.overrun_;
    result.bad_number = reader.bad_number_;
    return result;
}

void encode_runs(std::span<const std::uint8_t> data, std::uint8_t run_byte, Bytes& out) {
    std::size_t i = 0;
    while (i < data.size()) {
        out.push_back(data[i]);
        if (data[i] != run_byte) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < data.size() && data[end] == run_byte)
            ++end;
        // A run of k equal bytes is the run byte and the count k - 1.
        append_number(out, make_number(end - i - 1));
        i = end;
    }
}

}  // namespace zok::format

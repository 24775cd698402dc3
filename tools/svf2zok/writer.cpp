#include "writer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/opcodes.h"
#include "zokformat/crc.h"
#include "zokformat/number.h"
#include "zokformat/table.h"

namespace svf2zok {

namespace {

std::size_t number_size(std::size_t value) {
    return zok::format::minimal_width(value);
}

std::size_t runs_size(std::span<const std::uint8_t> data, std::uint8_t run_byte) {
    std::size_t size = 0;
    std::size_t i = 0;
    while (i < data.size()) {
        if (data[i] != run_byte) {
            ++size;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < data.size() && data[end] == run_byte)
            ++end;
        size += 1 + number_size(end - i - 1);
        i = end;
    }
    return size;
}

unsigned nibble_at(std::span<const std::uint8_t> data, std::size_t j) {
    const unsigned byte = data[j / 2];
    return (j % 2 == 0) ? byte >> 4 : byte & 0x0Fu;
}

// The shortest period N (3..254, below `limit`) with which the data's
// nibbles are a pattern repeated whole times, the nibbles after the last
// whole repetition being 0: the nibble pattern encoding's condition.
std::optional<unsigned> shortest_period(std::span<const std::uint8_t> data, unsigned limit) {
    const std::size_t m = 2 * data.size();
    // Most data repeats with no short period: a few nibbles show it for
    // every candidate, without the linear pass below.
    bool maybe = false;
    for (unsigned period = 3; period <= 254 && period < limit && !maybe; ++period) {
        std::size_t j = 0;
        const std::size_t covered = m / period * period;
        while (j < 16 && j + period < covered && nibble_at(data, j) == nibble_at(data, j + period))
            ++j;
        maybe = j == 16 || j + period >= covered;
    }
    if (!maybe) return std::nullopt;
    thread_local std::vector<std::uint8_t> s;
    thread_local std::vector<std::uint32_t> z;
    s.resize(m);
    for (std::size_t j = 0; j < m; ++j)
        s[j] = static_cast<std::uint8_t>(nibble_at(data, j));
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
        const std::size_t covered = m / period * period;
        if (m - covered > trailing_zeros) continue;
        if (covered > period && z[period] < covered - period) continue;
        return period;
    }
    return std::nullopt;
}

}  // namespace

void Crc::update(const std::uint8_t* data, std::size_t size) {
    reg_ = zok::format::crc16_update(reg_, std::span<const std::uint8_t>(data, size));
}

zok::format::EncodingChoice encode_smallest_into(std::span<const std::uint8_t> data, Bytes& out) {
    using zok::format::Encoding;
    using zok::format::EncodingChoice;
    const std::size_t n = data.size();
    // The bit map's fill: the most frequent byte, the lowest of equals.
    std::array<std::uint32_t, 256> counts{};
    std::uint32_t fill_count = 0;
    std::uint8_t fill = 0;
    for (std::uint8_t byte : data) {
        const std::uint32_t c = ++counts[byte];
        if (c > fill_count || (c == fill_count && byte < fill)) {
            fill_count = c;
            fill = byte;
        }
    }
    const std::size_t literals = n - fill_count;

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
        const std::size_t limit = 2 * best_size - 2;
        if (auto period =
                shortest_period(data, static_cast<unsigned>(std::min<std::size_t>(limit, 255)))) {
            consider({Encoding::nibble, static_cast<std::uint8_t>(*period)}, 1 + (*period + 1) / 2);
        }
    }

    out.push_back(zok::format::encoding_byte(best));
    switch (best.kind) {
        case Encoding::plain:
            out.insert(out.end(), data.begin(), data.end());
            break;
        case Encoding::zero_runs:
            zok::format::encode_runs(data, 0x00, out);
            break;
        case Encoding::one_runs:
            zok::format::encode_runs(data, 0xFF, out);
            break;
        case Encoding::bit_map: {
            out.push_back(best.param);
            // Flag bit, then the literal when the byte is not the fill, most
            // significant first; whole bytes leave the accumulator as they fill.
            unsigned acc = 0;
            unsigned used = 0;
            for (std::uint8_t byte : data) {
                if (byte == best.param) {
                    acc <<= 1;
                    used += 1;
                } else {
                    acc = (acc << 9) | 0x100u | byte;
                    used += 9;
                }
                while (used >= 8) {
                    used -= 8;
                    out.push_back(static_cast<std::uint8_t>(acc >> used));
                }
                acc &= (1u << used) - 1u;
            }
            if (used != 0) out.push_back(static_cast<std::uint8_t>(acc << (8u - used)));
            break;
        }
        case Encoding::nibble: {
            const unsigned period = best.param;
            const bool used = 2 * n >= period;
            for (unsigned k = 0; k < period; k += 2) {
                unsigned byte = used ? nibble_at(data, k) << 4 : 0u;
                if (used && k + 1 < period) byte |= nibble_at(data, k + 1);
                out.push_back(static_cast<std::uint8_t>(byte));
            }
            break;
        }
    }
    return best;
}

ProgramWriter::ProgramWriter(std::FILE* file, bool compressed)
    : file_(file), compressed_(compressed) {
    pending_.reserve(flush_size + 65536);
    // The word is patched in by finish().
    put(zok::format::INTEGRITY_MARKER);
    put(0);
    put(0);
    for (char c : std::string_view("____12.1"))
        put(static_cast<std::uint8_t>(c));
    put(compressed ? zok::COMPRESSED : zok::UNCOMPRESSED);
}

void ProgramWriter::number(std::uint32_t value) {
    std::uint32_t v = value;
    do {
        auto group = static_cast<std::uint8_t>(v & 0x7Fu);
        v >>= 7;
        if (v != 0) group = static_cast<std::uint8_t>(group | 0x80u);
        put(group);
    } while (v != 0);
}

void ProgramWriter::operand(std::uint8_t code, std::span<const std::uint8_t> data) {
    put(code);
    if (compressed_) {
        encode_smallest_into(data, pending_);
    } else {
        pending_.insert(pending_.end(), data.begin(), data.end());
    }
    if (pending_.size() >= flush_size) flush();
}

void ProgramWriter::pattern(std::uint8_t code, std::uint16_t bits,
                            std::span<const std::uint8_t> data) {
    put(code);
    number(bits);
    if (bits == 0) return;
    put(zok::TDI);
    pending_.insert(pending_.end(), data.begin(), data.end());
    put(zok::ENDDATA);
}

void ProgramWriter::flush() {
    if (pending_.empty()) return;
    // The CRC covers every byte after the marker and the word.
    std::size_t skip = 0;
    if (written_ < 3) skip = std::min(static_cast<std::size_t>(3 - written_), pending_.size());
    crc_.update(pending_.data() + skip, pending_.size() - skip);
    if (!failed_ && std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size()) {
        failed_ = true;
    }
    written_ += pending_.size();
    pending_.clear();
}

bool ProgramWriter::finish() {
    flush();
    const std::uint16_t word = crc_.value();
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(word >> 8),
                                   static_cast<std::uint8_t>(word & 0xFFu)};
    if (failed_ || std::fseek(file_, 1, SEEK_SET) != 0 || std::fwrite(bytes, 1, 2, file_) != 2 ||
        std::fflush(file_) != 0) {
        return false;
    }
    return true;
}

}  // namespace svf2zok

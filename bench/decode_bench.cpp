// SPDX-License-Identifier: Apache-2.0
// Decoding of long scan operands from a program file, in each encoding: MB
// of decoded data per second. Each operand is checked once against what an
// independent decoder makes of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench_files.h"
#include "core/byte_source.h"
#include "core/engine_state.h"
#include "core/scan_data.h"

namespace zok::bench {

namespace {

using test::append;

constexpr unsigned SCAN_BITS = 65535;
constexpr std::size_t DECODED = (SCAN_BITS + 7) / 8;
constexpr unsigned OPERANDS = 64;  // per iteration, back to back in the file

struct Encoded {
    Bytes operand;  // as it stands in the body
    Bytes decoded;  // what it must give
};

// Literal bytes and runs in turn: 16 literals that are never the run byte,
// then a run of 48 run bytes (the byte itself and a count of 47 more).
Encoded runs(std::uint8_t run_byte) {
    Encoded e;
    e.operand.push_back(run_byte == 0x00 ? 0x01 : 0x02);
    const Bytes literals = varied_bytes(DECODED, run_byte + 1u);
    while (e.decoded.size() < DECODED) {
        for (std::size_t k = 0; k < 16 && e.decoded.size() < DECODED; ++k) {
            std::uint8_t b = literals[e.decoded.size()];
            if (b == run_byte) b = 0x5A;
            e.operand.push_back(b);
            e.decoded.push_back(b);
        }
        if (e.decoded.size() >= DECODED) break;
        const std::size_t run = std::min<std::size_t>(48, DECODED - e.decoded.size());
        e.operand.push_back(run_byte);
        append(e.operand, test::number(static_cast<std::uint32_t>(run - 1)));
        e.decoded.insert(e.decoded.end(), run, run_byte);
    }
    return e;
}

Encoded plain() {
    Encoded e;
    e.decoded = varied_bytes(DECODED, 21);
    e.operand = e.decoded;  // an UNCOMPRESSED body: no encoding byte
    return e;
}

// Fill byte 0x00; three bytes in four are the fill, the fourth a literal.
Encoded bit_map() {
    Encoded e;
    e.operand.push_back(0xFF);
    e.operand.push_back(0x00);
    const Bytes literals = varied_bytes(DECODED, 22);
    unsigned acc = 0;
    unsigned bits = 0;
    const auto put = [&](unsigned value, unsigned count) {
        for (unsigned b = count; b-- > 0;) {
            acc = (acc << 1) | ((value >> b) & 1u);
            if (++bits == 8) {
                e.operand.push_back(static_cast<std::uint8_t>(acc));
                acc = 0;
                bits = 0;
            }
        }
    };
    for (std::size_t i = 0; i < DECODED; ++i) {
        if (i % 4 == 3) {
            put(1, 1);
            put(literals[i], 8);
            e.decoded.push_back(literals[i]);
        } else {
            put(0, 1);
            e.decoded.push_back(0x00);
        }
    }
    if (bits != 0) e.operand.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    return e;
}

// A pattern of six nibbles repeated over the operand; the nibbles after the
// last whole repetition are zero.
Encoded nibble_pattern() {
    constexpr unsigned COUNT = 6;
    const std::uint8_t pattern[COUNT] = {0xC, 0x3, 0xA, 0x5, 0xF, 0x0};
    Encoded e;
    e.operand.push_back(COUNT);
    for (unsigned k = 0; k < COUNT; k += 2)
        e.operand.push_back(static_cast<std::uint8_t>(pattern[k] << 4 | pattern[k + 1]));
    e.decoded.assign(DECODED, 0x00);
    const std::size_t filled = 2 * DECODED / COUNT * COUNT;
    for (std::size_t j = 0; j < filled; ++j) {
        const unsigned nibble = pattern[j % COUNT];
        e.decoded[j / 2] =
            static_cast<std::uint8_t>(e.decoded[j / 2] | ((j & 1u) == 0 ? nibble << 4 : nibble));
    }
    return e;
}

void decode(benchmark::State& state, const std::string& name, const Encoded& e, bool compressed) {
    Bytes file;
    for (unsigned k = 0; k < OPERANDS; ++k)
        append(file, e.operand);
    const std::string path = write_program_file("zok-bench-decode-" + name + ".bin", file);
    engine_reset();
    if (path.empty() || !stream_open(path.c_str())) {
        state.SkipWithError("cannot write or open the operand file");
        return;
    }
    engine.scan_bits = SCAN_BITS;
    engine.scan_flags = compressed ? SCAN_COMPRESSED : 0;
    Buffer& out = engine.tdi_buffer;
    bool first = true;
    for (auto _ : state) {
        stream_rewind();
        for (unsigned k = 0; k < OPERANDS; ++k) {
            if (decode_scan_data(out) != RESULT_PASS) {
                state.SkipWithError("decoding failed");
                break;
            }
            if (first && (out.capacity < DECODED ||
                          !std::equal(e.decoded.begin(), e.decoded.end(), out.data))) {
                state.SkipWithError("decoded data differs");
                break;
            }
            benchmark::DoNotOptimize(out.data);
        }
        first = false;
        benchmark::ClobberMemory();
    }
    // Every operand must have been read whole: the file is at its end.
    if (stream_getc() != -1) state.SkipWithError("operands not consumed exactly");
    stream_close();
    engine_reset();
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) *
                                                      OPERANDS * DECODED));
    state.counters["encoded_bytes"] = static_cast<double>(e.operand.size());
}

void BM_DecodePlain(benchmark::State& state) {
    decode(state, "plain", plain(), false);
}
BENCHMARK(BM_DecodePlain);

void BM_DecodeZeroRuns(benchmark::State& state) {
    decode(state, "zero-runs", runs(0x00), true);
}
BENCHMARK(BM_DecodeZeroRuns);

void BM_DecodeOneRuns(benchmark::State& state) {
    decode(state, "one-runs", runs(0xFF), true);
}
BENCHMARK(BM_DecodeOneRuns);

void BM_DecodeBitMap(benchmark::State& state) {
    decode(state, "bit-map", bit_map(), true);
}
BENCHMARK(BM_DecodeBitMap);

void BM_DecodeNibblePattern(benchmark::State& state) {
    decode(state, "nibble-pattern", nibble_pattern(), true);
}
BENCHMARK(BM_DecodeNibblePattern);

}  // namespace

}  // namespace zok::bench

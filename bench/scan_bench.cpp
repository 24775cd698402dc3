// SPDX-License-Identifier: Apache-2.0
// The whole player on the sink platform: long scans, headers and trailers,
// a repeat block, and the hand-written loop the engine is measured against.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_files.h"
#include "board/gpio.h"
#include "core/engine_state.h"
#include "progfile/program_file.h"

namespace zok::bench {

namespace {

using test::append;
using test::cat;
using test::number;

constexpr unsigned SCAN_BITS = 65535;
constexpr unsigned SCANS = 20;
constexpr std::size_t SCAN_BYTES = (SCAN_BITS + 7) / 8;

constexpr std::uint8_t UNCOMPRESSED = 0xF2, ENDDR = 0x02, IDLE = 0x01, HDR = 0x08, TDR = 0x09,
                       SDR = 0x12, TDI = 0x13, TDO = 0x14, MASK = 0x15, SCANSIZE = 0x19,
                       BLOCKSIZE = 0x32, REPEAT = 0x33, ENDBLOCK = 0x59, RMASK = 0x62,
                       ENDDATA = 0x70, ENDFILE = 0x7F, FILE_ESCAPE = 0x55;

Bytes scan_prologue(unsigned scansize) {
    Bytes body;
    body.reserve(8);
    body.push_back(UNCOMPRESSED);
    body.push_back(ENDDR);
    body.push_back(IDLE);
    body.push_back(SCANSIZE);
    append(body, number(scansize));
    return body;
}

// SCANS data register scans of SCAN_BITS bits, each with the given
// operands: pairs of an operand code and its plain data.
std::string long_scan_file(const std::string& name,
                           std::initializer_list<std::pair<std::uint8_t, Bytes>> operands) {
    Bytes body = scan_prologue(SCAN_BITS);
    for (unsigned k = 0; k < SCANS; ++k) {
        body.push_back(SDR);
        append(body, number(SCAN_BITS));
        for (const auto& [code, data] : operands) {
            body.push_back(code);
            append(body, data);
        }
        body.push_back(ENDDATA);
    }
    body.push_back(ENDFILE);
    return write_program_file(name, test::sealed_file(body));
}

void start_player() {
    engine_reset();
    board_init();
}

// Runs the file once per iteration; false (with the benchmark skipped)
// when it does not pass.
bool run_passes(benchmark::State& state, const std::string& path) {
    if (path.empty()) {
        state.SkipWithError("cannot write the program file");
        return false;
    }
    if (run_program_file(path.c_str()) != RESULT_PASS) {
        state.SkipWithError("the program file did not pass");
        return false;
    }
    return true;
}

// Time per bit of a run of `bits` bits per iteration.
void per_bit_counter(benchmark::State& state, double bits) {
    const double total = bits * static_cast<double>(state.iterations());
    state.counters["ns_per_bit"] =
        benchmark::Counter(total * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The least any player can do per bit on this board: read TDO twice (the
// first read settles the input), write TDI's level twice, clock TCK high
// twice and low four times; ports and patterns worked out once.
[[gnu::noinline]] std::uint32_t minimal_loop(std::uint32_t bits) {
    const PinAddress tdo = pin_address(ROLE_TDO);
    const PinAddress tdi = pin_address(ROLE_TDI);
    const PinAddress tck = pin_address(ROLE_TCK);
    const std::uint16_t tdo_port = pin_port(tdo, GPIO_READ_BACK);
    const std::uint16_t tdi_port = pin_port(tdi, GPIO_OUT_VAL);
    const std::uint16_t tck_port = pin_port(tck, GPIO_OUT_VAL);
    std::uint32_t ones = 0;
    for (std::uint32_t i = 0; i < bits; ++i) {
        (void)port_in32(tdo_port);
        ones += (port_in32(tdo_port) & tdo.set_pattern) != 0 ? 1u : 0u;
        port_out32(tdi_port, tdi.clear_pattern);
        port_out32(tdi_port, tdi.clear_pattern);
        port_out32(tck_port, tck.set_pattern);
        port_out32(tck_port, tck.set_pattern);
        port_out32(tck_port, tck.clear_pattern);
        port_out32(tck_port, tck.clear_pattern);
        port_out32(tck_port, tck.clear_pattern);
        port_out32(tck_port, tck.clear_pattern);
    }
    return ones;
}

// Figure 1: the long compared scans through the whole player (file read,
// integrity pass, decoding, walks, compare) against the minimal loop for
// the same number of bits, timed alternately in each iteration so both see
// the same machine.
void BM_EngineOverhead(benchmark::State& state) {
    const Bytes zeros(SCAN_BYTES, 0x00);
    const Bytes ones(SCAN_BYTES, 0xFF);
    const std::string path =
        long_scan_file("zok-bench-overhead.zok", {{TDI, zeros}, {TDO, zeros}, {MASK, ones}});
    start_player();
    const std::uint32_t bits = SCAN_BITS * SCANS;
    using Clock = std::chrono::steady_clock;
    Clock::duration player{};
    Clock::duration loop{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!run_passes(state, path)) return;
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(minimal_loop(bits));
        const auto t2 = Clock::now();
        player += t1 - t0;
        loop += t2 - t1;
    }
    const double total = double{bits} * static_cast<double>(state.iterations());
    const double player_ns = std::chrono::duration<double, std::nano>(player).count();
    const double loop_ns = std::chrono::duration<double, std::nano>(loop).count();
    state.counters["player_ns_per_bit"] = player_ns / total;
    state.counters["loop_ns_per_bit"] = loop_ns / total;
    state.counters["ratio"] = player_ns / loop_ns;
    state.counters["overhead_ns_per_bit"] = (player_ns - loop_ns) / total;
}
BENCHMARK(BM_EngineOverhead)->Unit(benchmark::kMillisecond);

// Figure 2: TDI only (plain shifting), TDI with TDO and MASK (compare), TDI
// with RMASK (capture, then the merged data shifted back in: two passes).
void BM_Shift(benchmark::State& state) {
    const std::string path =
        long_scan_file("zok-bench-shift.zok", {{TDI, varied_bytes(SCAN_BYTES, 11)}});
    start_player();
    for (auto _ : state) {
        if (!run_passes(state, path)) return;
    }
    per_bit_counter(state, double{SCAN_BITS} * SCANS);
}
BENCHMARK(BM_Shift)->Unit(benchmark::kMillisecond);

void BM_Compare(benchmark::State& state) {
    const std::string path =
        long_scan_file("zok-bench-compare.zok", {{TDI, varied_bytes(SCAN_BYTES, 12)},
                                                 {TDO, Bytes(SCAN_BYTES, 0x00)},
                                                 {MASK, varied_bytes(SCAN_BYTES, 13)}});
    start_player();
    for (auto _ : state) {
        if (!run_passes(state, path)) return;
    }
    per_bit_counter(state, double{SCAN_BITS} * SCANS);
}
BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond);

void BM_Capture(benchmark::State& state) {
    const std::string path = long_scan_file(
        "zok-bench-capture.zok",
        {{TDI, varied_bytes(SCAN_BYTES, 14)}, {RMASK, varied_bytes(SCAN_BYTES, 15)}});
    start_player();
    for (auto _ : state) {
        if (!run_passes(state, path)) return;
    }
    per_bit_counter(state, double{SCAN_BITS} * SCANS);
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);

// Header and trailer of SCAN_BITS bits each around an 8-bit scan; the
// figures count the header and trailer bits only.
void BM_HeaderTrailer(benchmark::State& state) {
    Bytes body = scan_prologue(8);
    for (const std::uint8_t code : {HDR, TDR}) {
        body.push_back(code);
        append(body, number(SCAN_BITS));
        body.push_back(TDI);
        append(body, varied_bytes(SCAN_BYTES, code));
        body.push_back(ENDDATA);
    }
    for (unsigned k = 0; k < SCANS; ++k) {
        body.push_back(SDR);
        append(body, number(8));
        body.push_back(TDI);
        body.push_back(0xA5);
        body.push_back(ENDDATA);
    }
    body.push_back(ENDFILE);
    const std::string path =
        write_program_file("zok-bench-header-trailer.zok", test::sealed_file(body));
    start_player();
    for (auto _ : state) {
        if (!run_passes(state, path)) return;
    }
    per_bit_counter(state, 2.0 * SCAN_BITS * SCANS);
}
BENCHMARK(BM_HeaderTrailer)->Unit(benchmark::kMillisecond);

// A repeat block of 1000 passes, each writing a 64-bit word and reading one
// back, whose data follows the block in the file through FILE_ESCAPE.
void BM_RepeatBlock(benchmark::State& state) {
    constexpr unsigned PASSES = 1000;
    constexpr unsigned WORD_BITS = 64;
    Bytes block;
    for (const std::uint8_t code : {TDI, TDO}) {
        block.push_back(SDR);
        append(block, number(WORD_BITS));
        block.push_back(code);
        block.push_back(FILE_ESCAPE);
        block.push_back(ENDDATA);
    }
    block.push_back(ENDBLOCK);
    Bytes body = scan_prologue(WORD_BITS);
    body.push_back(BLOCKSIZE);
    body.push_back(0x60);
    append(body, number(static_cast<std::uint32_t>(block.size())));
    body.push_back(REPEAT);
    append(body, number(PASSES));
    append(body, block);
    const Bytes words = varied_bytes(PASSES * WORD_BITS / 8, 16);
    for (unsigned pass = 0; pass < PASSES; ++pass) {
        const auto word = words.begin() + pass * WORD_BITS / 8;
        body.insert(body.end(), word, word + WORD_BITS / 8);
        append(body, Bytes(WORD_BITS / 8, 0x00));  // what the sink reads back
    }
    body.push_back(ENDFILE);
    const std::string path = write_program_file("zok-bench-repeat.zok", test::sealed_file(body));
    start_player();
    for (auto _ : state) {
        if (!run_passes(state, path)) return;
    }
    const double passes = double{PASSES} * static_cast<double>(state.iterations());
    state.counters["us_per_pass"] = benchmark::Counter(
        passes * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RepeatBlock)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace zok::bench

// SPDX-License-Identifier: Apache-2.0
// Reading a 64 MiB program file: the integrity pass on its own, the CRC in
// memory, and the whole run_program_file (integrity pass, then every byte
// through the dispatcher as COMMENT text); the same for the largest file
// that is held in memory. The file figures are ratios to a plain read of
// the same file, timed alternately with them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_files.h"
#include "board/gpio.h"
#include "core/byte_source.h"
#include "core/engine_state.h"
#include "progfile/crc.h"
#include "progfile/program_file.h"

namespace zok::bench {

namespace {

constexpr std::size_t FILE_BYTES = 64u << 20;

const Bytes& big_file() {
    static const Bytes bytes = comment_file(FILE_BYTES);
    return bytes;
}

const std::string& big_file_path() {
    static const std::string path = write_program_file("zok-bench-64MiB.zok", big_file());
    return path;
}

// The reference the file figures are measured against: the same bytes read
// with plain read(2) calls of 64 KiB, as cat does, one byte of each read
// touched. False when the file cannot be read.
bool plain_read(const std::string& path) {
    static std::vector<char> buffer(64 * 1024);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = 0;
    unsigned sum = 0;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        sum += static_cast<unsigned char>(buffer[0]);
    ::close(fd);
    benchmark::DoNotOptimize(sum);
    return n == 0;
}

// Times `pass` and a plain read of the same file alternately, one of each
// per iteration, so both see the same machine; the counters give both
// rates and `ratio`, the pass's time over the read's.
template <class Pass>
void against_plain_read(benchmark::State& state, const std::string& path, std::size_t bytes,
                        Pass&& pass) {
    using Clock = std::chrono::steady_clock;
    Clock::duration measured{};
    Clock::duration reference{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!pass()) return;
        const auto t1 = Clock::now();
        if (!plain_read(path)) {
            state.SkipWithError("cannot read the file");
            return;
        }
        measured += t1 - t0;
        reference += Clock::now() - t1;
    }
    const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
    const double measured_s = std::chrono::duration<double>(measured).count();
    const double reference_s = std::chrono::duration<double>(reference).count();
    state.counters["mb_per_s"] = total / measured_s * 1e-6;
    state.counters["read_mb_per_s"] = total / reference_s * 1e-6;
    state.counters["ratio"] = measured_s / reference_s;
}

std::uint16_t crc_byte_by_byte(const std::uint8_t* data, std::size_t length) {
    engine.crc_accumulator = 0;
    for (std::size_t i = 0; i < length; ++i)
        crc_update(data[i]);
    return engine.crc_accumulator;
}

std::uint16_t crc_block(const std::uint8_t* data, std::size_t length, std::uint16_t start) {
    engine.crc_accumulator = start;
    crc_update_block(data, length);
    return engine.crc_accumulator;
}

// The block CRC must be the byte CRC for every length and alignment, and
// continue from any register value.
bool block_crc_agrees() {
    const Bytes data = varied_bytes(4096, 31);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t length = 0; length < 300; ++length) {
            const std::uint16_t head = crc_byte_by_byte(data.data(), offset);
            const std::uint16_t whole = crc_byte_by_byte(data.data(), offset + length);
            if (crc_block(data.data() + offset, length, head) != whole) return false;
        }
    }
    return true;
}

void BM_CrcInMemory(benchmark::State& state) {
    if (!block_crc_agrees()) {
        state.SkipWithError("block CRC differs from the byte CRC");
        return;
    }
    const Bytes& bytes = big_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc_block(bytes.data(), bytes.size(), 0));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * bytes.size()));
}
BENCHMARK(BM_CrcInMemory)->Unit(benchmark::kMillisecond);

// What run_program_file's integrity pass does: the stream's read-ahead
// chunks straight into the block CRC.
void BM_IntegrityPass(benchmark::State& state) {
    const std::string& path = big_file_path();
    // The word the file carries, made by the independent builder.
    const std::uint16_t expected = static_cast<std::uint16_t>(big_file()[1] << 8 | big_file()[2]);
    against_plain_read(state, path, FILE_BYTES, [&] {
        if (!stream_open(path.c_str())) {
            state.SkipWithError("cannot open the file");
            return false;
        }
        engine.crc_accumulator = 0;
        for (int i = 0; i < 3; ++i)
            (void)stream_getc();
        const std::uint8_t* chunk = nullptr;
        std::size_t length = 0;
        while (stream_next_chunk(&chunk, &length))
            crc_update_block(chunk, length);
        stream_close();
        if (engine.crc_accumulator != expected) {
            state.SkipWithError("wrong CRC");
            return false;
        }
        return true;
    });
}
BENCHMARK(BM_IntegrityPass)->Unit(benchmark::kMillisecond);

void whole_file(benchmark::State& state, const std::string& path, std::size_t bytes) {
    engine_reset();
    board_init();
    against_plain_read(state, path, bytes, [&] {
        if (path.empty() || run_program_file(path.c_str()) != RESULT_PASS) {
            state.SkipWithError("the file did not pass");
            return false;
        }
        return true;
    });
}

// 64 MiB is above the in-memory limit: the file is read twice, streamed.
void BM_WholeFile(benchmark::State& state) {
    whole_file(state, big_file_path(), FILE_BYTES);
}
BENCHMARK(BM_WholeFile)->Unit(benchmark::kMillisecond);

// The largest file read once into memory, checked and run from there.
void BM_WholeFileHeld(benchmark::State& state) {
    static const std::string path =
        write_program_file("zok-bench-32MiB.zok", comment_file(STREAM_MEMORY_LIMIT));
    whole_file(state, path, STREAM_MEMORY_LIMIT);
}
BENCHMARK(BM_WholeFileHeld)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace zok::bench

// SPDX-License-Identifier: Apache-2.0
#include "fuzz/player_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/gpio.h"
#include "core/byte_source.h"
#include "core/engine_state.h"
#include "core/scan_report.h"
#include "fuzz/fuzz_platform.h"
#include "progfile/program_file.h"
#include "sim/chain/chain.h"
#include "sim/sim_board.h"

namespace zok::fuzz {

namespace {

constexpr std::uint64_t BUDGET = 1'000'000;

// A fresh folder of this process's own in memory-backed /dev/shm, made at
// the first input and removed at exit: no name in a shared folder that
// someone else could have made first.
const std::string& work_folder() {
    static std::string folder;
    if (folder.empty()) {
        char pattern[] = "/dev/shm/zok-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        folder = pattern;
        std::atexit([] { ::rmdir(folder.c_str()); });
    }
    return folder;
}

std::string write_file(const std::vector<std::uint8_t>& bytes, int index) {
    std::string path = work_folder();
    path.append("/").append(std::to_string(index)).append(".zok");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// The integrity word as a production line would check it by hand: the
// CRC-16 with polynomial 0x8005 over the bytes after the word, bits reversed.
std::uint16_t integrity_word(const std::vector<std::uint8_t>& file) {
    unsigned crc = 0;
    for (std::size_t i = 3; i < file.size(); ++i) {
        crc ^= static_cast<unsigned>(file[i]) << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000u) != 0 ? ((crc << 1) ^ 0x8005u) & 0xFFFFu : (crc << 1) & 0xFFFFu;
    }
    unsigned reversed = 0;
    for (unsigned b = 0; b < 16; ++b)
        reversed |= ((crc >> b) & 1u) << (15u - b);
    return static_cast<std::uint16_t>(reversed);
}

bool damaged(const std::vector<std::uint8_t>& file) {
    if (file.empty() || file[0] != 0x65) return false;
    const unsigned high = file.size() > 1 ? file[1] : 0xFFu;
    const unsigned low = file.size() > 2 ? file[2] : 0xFFu;
    const auto stored = static_cast<std::uint16_t>((high << 8) | low);
    return stored != 0 && stored != integrity_word(file);
}

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace

// The part a budget jump may leave: only plain values live here, so no
// destructor is skipped.
void run_prepared(const std::vector<std::vector<std::uint8_t>>& files,
                  const std::vector<std::string>& paths, const sim::SimBoard& board) {
    board_init();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::uint64_t tck_before = board.counters().tck_cycles;
        const ResultCode result = run_program_file(paths[i].c_str());
        check(result >= RESULT_CRC_ERROR && result <= RESULT_USERCODE_MATCH, "a known result");
        // A damaged file is refused before a single TCK pulse.
        if (damaged(files[i])) {
            check(result == RESULT_CRC_ERROR, "damage gives a CRC error");
            check(board.counters().tck_cycles == tck_before, "no TCK pulse for a damaged file");
        }
        // Constructs always close, also after a failure.
        check((engine.scan_flags & (SCAN_FROM_BLOCK | SCAN_FROM_TRYLOOP)) == 0, "sources restored");
        check(!engine.repeat_running && !engine.tryloop_running, "constructs closed");
        check(!engine.program_stream_open, "file closed");
        check(engine.tdi_buffer.data == nullptr && engine.block_buffer.data == nullptr,
              "buffers released");
        if (result < 0) break;
    }
}

void run_files(const std::vector<std::vector<std::uint8_t>>& files) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i)
        paths.push_back(write_file(files[i], static_cast<int>(i)));
    // The failure report of a differing compare is formatted, as it would
    // be for a user, but not written to standard error on every input.
    static std::FILE* const quiet = std::fopen("/dev/null", "w");
    if (quiet == nullptr) std::abort();
    failure_report_stream = quiet;
    const auto& config = sim::default_chain_config();
    sim::Chain chain(config);
    sim::SimBoard board(config.board, &chain);
    sim::install_board(&board);
    engine_reset();
    gpio_base = 0;
    calls_left = BUDGET;
    if (setjmp(budget_exhausted) == 0) {
        run_prepared(files, paths, board);
    } else {
        // Over budget: a long but legitimate file. Release what it held.
        stream_close();
        free_buffers();
    }
    for (const std::string& path : paths)
        ::unlink(path.c_str());
    engine_reset();
    sim::install_board(nullptr);
}

}  // namespace zok::fuzz

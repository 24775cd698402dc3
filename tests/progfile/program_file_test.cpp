// SPDX-License-Identifier: Apache-2.0
// Integrity word, version tags and the life of one program file.
#include "progfile/program_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/byte_source.h"
#include "core/engine_state.h"
#include "core/opcodes.h"
#include "progfile/crc.h"
#include "support/program_builder.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/trace_decoder.h"

namespace zok::test {
namespace {

std::uint16_t crc_of(const std::string& text) {
    engine.crc_accumulator = 0;
    for (char c : text)
        crc_update(static_cast<std::uint8_t>(c));
    return engine.crc_accumulator;
}

TEST(Crc, CheckValues) {
    EXPECT_EQ(crc_of("123456789"), 0x177F);
    EXPECT_EQ(crc_of("abc"), 0xDB53);
    EXPECT_EQ(crc_of(""), 0x0000);
}

TEST(Crc, BlockUpdateEqualsByteUpdates) {
    Bytes data;
    for (int i = 0; i < 1000; ++i)
        data.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    engine.crc_accumulator = 0x1234;
    crc_update_block(data.data(), data.size());
    const std::uint16_t block = engine.crc_accumulator;
    engine.crc_accumulator = 0x1234;
    for (std::uint8_t b : data)
        crc_update(b);
    EXPECT_EQ(block, engine.crc_accumulator);
    engine.crc_accumulator = 0;
    crc_update_block(data.data(), data.size());
    EXPECT_EQ(engine.crc_accumulator, integrity_word(data));
}

class ProgramFile : public SimFixture {
  protected:
    struct Outcome {
        ResultCode result;
        std::string out;
        std::size_t tck_cycles;
        std::string trace;
    };
    Outcome run(const Bytes& file) { return run_path(write_temp(file)); }
    Outcome run_path(const std::string& path) {
        start_trace();
        StdoutCapture capture;
        const ResultCode result = run_program_file(path.c_str());
        const std::string board_trace = trace();
        return Outcome{result, capture.text(), rising_edges(board_trace).size(), board_trace};
    }
};

std::string crc_lines(std::uint16_t expected, std::uint16_t calculated) {
    char text[80];
    std::snprintf(text, sizeof text, "Expected CRC:   0x%04X\nCalculated CRC: 0x%04X\n", expected,
                  calculated);
    return text;
}

TEST_F(ProgramFile, BothHeaderFormsAndEveryTagRun) {
    for (const char* tag : supported_tags) {
        for (bool sealed : {false, true}) {
            const Bytes body = {0xF2, 0x7F};
            const Outcome o = run(sealed ? sealed_file(body, tag) : plain_file(body, tag));
            EXPECT_EQ(o.result, RESULT_PASS) << tag << (sealed ? " sealed" : " plain");
            EXPECT_EQ(o.out, "");
        }
    }
}

struct RefusedFile {
    const char* label;
    Bytes file;
    ResultCode result;
    std::string out;
};

class RefusedFiles : public ProgramFile, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedFiles, BeforeAnyTckPulse) {
    const Outcome o = run(GetParam().file);
    EXPECT_EQ(o.result, GetParam().result);
    EXPECT_EQ(o.out, GetParam().out);
    EXPECT_EQ(o.tck_cycles, 0u);
    EXPECT_FALSE(engine.program_stream_open);
}

Bytes damaged_after_endfile() {
    Bytes file = sealed_file({0xF2, 0x7F, 0x00});
    file.back() = 0x01;
    return file;
}

Bytes sealed_then_cut_in_tag() {
    // A correct word over a file that ends after four tag bytes.
    const Bytes rest = {'_', '_', '_', '_'};
    const std::uint16_t word = integrity_word(rest);
    return cat(
        {{0x65, static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)}, rest});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFiles,
    ::testing::Values(
        RefusedFile{"EmptyFile", {}, RESULT_BAD_TYPE, ""},
        RefusedFile{"MarkerOnly", {0x65}, RESULT_CRC_ERROR, crc_lines(0xFFFF, 0x0000)},
        RefusedFile{"MarkerAndOneByte", {0x65, 0x12}, RESULT_CRC_ERROR, crc_lines(0xFFFF, 0x0000)},
        RefusedFile{"DamagedAfterEndfile", damaged_after_endfile(), RESULT_CRC_ERROR,
                    crc_lines(integrity_word(plain_file({0xF2, 0x7F, 0x00})),
                              integrity_word(plain_file({0xF2, 0x7F, 0x01})))},
        RefusedFile{"CutInsideTag", sealed_then_cut_in_tag(), RESULT_BAD_TYPE, ""},
        RefusedFile{"SevenOfEightTagBytes", plain_file({0xF2, 0x7F}, "____12.9"), RESULT_BAD_TYPE,
                    ""},
        RefusedFile{"LowerCaseTag", plain_file({0xF2, 0x7F}, "__zok2.0"), RESULT_BAD_TYPE, ""}),
    [](const ::testing::TestParamInfo<RefusedFile>& p) { return p.param.label; });

TEST_F(ProgramFile, ZeroWordTurnsTheCheckOff) {
    Bytes file = cat({{0x65, 0x00, 0x00}, plain_file({0xF2, 0x7F})});
    EXPECT_EQ(run(file).result, RESULT_PASS);
}

TEST_F(ProgramFile, EveryByteAfterTheMarkerIsCovered) {
    const Bytes good = sealed_file({0xF2, 0x05, 0x7F, 0xAA});
    for (std::size_t i = 1; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] = static_cast<std::uint8_t>(bad[i] ^ 0x01);
        EXPECT_EQ(run(bad).result, RESULT_CRC_ERROR) << "byte " << i;
    }
}

TEST_F(ProgramFile, MissingFileIsNoFile) {
    EXPECT_EQ(run_program_file("/nonexistent/zok/file.zok"), RESULT_NO_FILE);
}

TEST_F(ProgramFile, BodyRunsBetweenTwoResetsAndBuffersAreReleased) {
    // DIFFPAIRS 1 (3, 4) allocates; the body then fails on a byte that is no
    // opcode.
    const Outcome o = run(plain_file({0xF2, 0x71, 0x01, 0x03, 0x04, 0x13}));
    EXPECT_EQ(o.result, RESULT_FILE_ERROR);
    // Six TMS-high clocks before the body, six after it (the TAP is in RESET).
    EXPECT_EQ(o.tck_cycles, 12u);
    EXPECT_EQ(engine.pair_table.entries, nullptr);
    EXPECT_EQ(engine.pair_count, 1);  // lengths and counts outlive their buffers
    EXPECT_EQ(engine.current_state, RESET);
}

TEST_F(ProgramFile, SettingsCarryOverToTheNextFile) {
    // ENDDR IDLE, SETFLAGS 0x0002 in the first file; the second sees both.
    ASSERT_EQ(run(plain_file({0xF2, 0x02, 0x01, 0x30, 0x02, 0x7F})).result, RESULT_PASS);
    ASSERT_EQ(run(plain_file({0xF1, 0x7F})).result, RESULT_PASS);
    EXPECT_EQ(engine.end_dr_state, IDLE);
    EXPECT_EQ(engine.flow_flags, FLOW_CASCADE);
    EXPECT_NE(engine.scan_flags & SCAN_COMPRESSED, 0);
}

TEST_F(ProgramFile, OverlongNumberEndsTheFileAndNotTheNext) {
    // COMMENT with a six-byte count: malformed; the next file is unaffected.
    const Outcome bad = run(plain_file({0xF2, 0x64, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x7F}));
    EXPECT_EQ(bad.result, RESULT_FILE_ERROR);
    EXPECT_EQ(run(plain_file({0xF2, 0x7F})).result, RESULT_PASS);
}

// A file changed by another process (or a failing card) between the
// integrity pass and the run pass. Both programs are sealed and valid, so a
// player that ran what it read the second time would pass with CLOCKS 9.
const Bytes CHECKED = sealed_file({UNCOMPRESSED, CLOCKS, 5, ENDFILE});
const Bytes OTHER = sealed_file({UNCOMPRESSED, CLOCKS, 9, ENDFILE});

void write_bytes(const std::string& path, const Bytes& bytes, const char* mode) {
    std::FILE* f = std::fopen(path.c_str(), mode);
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// File systems stamp modification times at a coarse tick (milliseconds): a
// change within the tick of the check keeps the time, so the cases that
// change the time set it a second on, and those that change only the size
// put the old time back.
void set_time(const std::string& path, std::filesystem::file_time_type time) {
    std::filesystem::last_write_time(path, time);
}
std::filesystem::file_time_type time_of(const std::string& path) {
    return std::filesystem::last_write_time(path);
}

struct FileChange {
    const char* label;
    void (*change)(const std::string& path);
};

const FileChange kChanges[] = {
    {"RewrittenInPlace",
     [](const std::string& path) {
         const auto before = time_of(path);
         write_bytes(path, OTHER, "r+b");
         set_time(path, before + std::chrono::seconds(1));
     }},
    {"Grown",
     [](const std::string& path) {
         const auto before = time_of(path);
         write_bytes(path, {0x00}, "ab");
         set_time(path, before);
     }},
    {"Cut",
     [](const std::string& path) {
         const auto before = time_of(path);
         std::filesystem::resize_file(path, CHECKED.size() - 1);
         set_time(path, before);
     }},
    {"ReplacedByRename",
     [](const std::string& path) {
         const auto before = time_of(path);
         write_bytes(path + ".new", OTHER, "wb");
         set_time(path + ".new", before + std::chrono::seconds(1));
         std::filesystem::rename(path + ".new", path);
     }},
    {"Removed", [](const std::string& path) { std::filesystem::remove(path); }},
    // Same size, same time: only the content tells (cp -p, rsync --inplace
    // -t, touch -r, a medium that reads back differently).
    {"RewrittenInPlaceTimeSetBack",
     [](const std::string& path) {
         const auto before = time_of(path);
         write_bytes(path, OTHER, "r+b");
         set_time(path, before);
     }},
};

class ChangedFile : public ProgramFile {
  protected:
    // Runs CHECKED with `change` made to the file between the two passes.
    Outcome run_changed(void (*change)(const std::string&)) {
        path_ = write_temp(CHECKED);
        change_ = change;
        stream_detail::before_rewind = [] {
            if (change_ != nullptr) change_(path_);
            change_ = nullptr;
        };
        return run_path(path_);
    }
    static inline std::string path_;
    static inline void (*change_)(const std::string&) = nullptr;
};

TEST_F(ChangedFile, HeldFileRunsTheBytesItChecked) {
    // Up to the limit a file is read once: what changes on disk afterwards
    // cannot reach the pins. The limit is lowered to the file's own size to
    // show the boundary.
    const Outcome unchanged = run(CHECKED);
    ASSERT_EQ(unchanged.result, RESULT_PASS);
    stream_detail::memory_limit = CHECKED.size();
    for (const FileChange& c : kChanges) {
        SCOPED_TRACE(c.label);
        const Outcome o = run_changed(c.change);
        EXPECT_EQ(o.result, RESULT_PASS);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.trace, unchanged.trace);
    }
}

TEST_F(ChangedFile, StreamedFileIsRefusedBeforeAnyTckPulse) {
    stream_detail::memory_limit = CHECKED.size() - 1;
    for (const FileChange& c : kChanges) {
        SCOPED_TRACE(c.label);
        const Outcome o = run_changed(c.change);
        EXPECT_EQ(o.result, RESULT_CRC_ERROR);
        EXPECT_EQ(o.out, "");  // the words matched: there is no pair of CRC lines to show
        EXPECT_EQ(o.tck_cycles, 0u);
        EXPECT_FALSE(engine.program_stream_open);
    }
}

TEST_F(ChangedFile, UnchangedFileRunsAlikeHeldOrStreamed) {
    // A body that scans, waits and runs a repeat block, long enough to
    // stream through several read-aheads.
    Bytes body = {UNCOMPRESSED, ENDDR, IDLE, SCANSIZE, 64, SDR, 64, TDI};
    append(body, Bytes(8, 0xA5));
    append(body, {ENDDATA, DELAY, 2});
    for (int i = 0; i < 5; ++i) {
        append(body, {COMMENT});
        append(body, number(60000));
        append(body, Bytes(60000, 'z'));
    }
    append(body, {SIR, 8, TDI, 0x01, ENDDATA, CLOCKS, 3, ENDFILE});
    const Bytes file = sealed_file(body);
    const Outcome held = run(file);
    ASSERT_EQ(held.result, RESULT_PASS);
    stream_detail::memory_limit = 0;
    const Outcome streamed = run(file);
    EXPECT_EQ(streamed.result, RESULT_PASS);
    EXPECT_EQ(streamed.out, held.out);
    EXPECT_EQ(streamed.trace, held.trace);
}

// The last CLOCKS count of a file, 7, made 9.
void change_last_count(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (f == nullptr) return;
    std::fseek(f, -2, SEEK_END);
    std::fputc(9, f);
    std::fclose(f);
}

const FileChange kChangesWhileRunning[] = {
    {"TimeMovedOn",
     [](const std::string& path) {
         const auto before = time_of(path);
         change_last_count(path);
         set_time(path, before + std::chrono::seconds(1));
     }},
    // The size and time the file had when it was checked: only the block
    // digest tells.
    {"TimeSetBack",
     [](const std::string& path) {
         const auto before = time_of(path);
         change_last_count(path);
         set_time(path, before);
     }},
    // Cut where a read-ahead ends: the next read finds no byte at all, and
    // that read is checked too (the body used to meet the end of its bytes
    // and fail as malformed).
    {"CutAtTheEndOfTheFirstBlock",
     [](const std::string& path) { std::filesystem::resize_file(path, 64 * 1024); }},
    {"CutWithTimeSetBack",
     [](const std::string& path) {
         const auto before = time_of(path);
         std::filesystem::resize_file(path, 64 * 1024);
         set_time(path, before);
     }},
};

// Changes the file at the first TCK edge of the body, when the streamed run
// pass has read only its first read-ahead.
struct ChangeAtFirstBodyEdge : sim::JtagTarget {
    std::string path;
    void (*change)(const std::string&) = nullptr;
    int edges = 0;
    void rising_edge(bool, bool) override {
        // Six TMS-high edges reset the chain before the body.
        if (++edges == 7) change(path);
    }
    void falling_edge() override {}
    bool tdo(bool tdi) const override { return tdi; }
};

// CLOCKS 10, then 100000 bytes of comments, then CLOCKS 7.
Bytes two_comments_body() {
    Bytes body = {UNCOMPRESSED, CLOCKS, 10};
    for (int i = 0; i < 2; ++i) {
        append(body, {COMMENT});
        append(body, number(50000));
        append(body, Bytes(50000, 'z'));
    }
    append(body, {CLOCKS, 7, ENDFILE});
    return body;
}

TEST_F(ChangedFile, StreamedFileChangedDuringTheRunStopsAtTheNextReadAhead) {
    // The change lands after the first read-ahead and the second one sees it.
    const Bytes file = sealed_file(two_comments_body());
    for (const FileChange& c : kChangesWhileRunning) {
        for (const bool held : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (held ? " held" : " streamed"));
            stream_detail::memory_limit = held ? STREAM_MEMORY_LIMIT : 0;
            ChangeAtFirstBodyEdge target;
            target.path = write_temp(file);
            target.change = c.change;
            make_board(sim::BoardConfig{}, &target);
            const Outcome o = run_path(target.path);
            // Six edges of reset before and after the body.
            EXPECT_EQ(o.result, held ? RESULT_PASS : RESULT_CRC_ERROR);
            EXPECT_EQ(o.tck_cycles, held ? 6u + 10u + 7u + 6u : 6u + 10u + 6u);
            EXPECT_EQ(o.out, "");
        }
    }
}

// A block that changed ends the file before its first opcode: an opcode
// begun in the block before, whose count lies in the changed block, runs no
// clock either.
TEST_F(ChangedFile, NumberCutByAChangedBlockCountsNothing) {
    // CLOCKS 10, a comment that ends the first read-ahead with CLOCKS and
    // the first byte of its count, the rest of the count in the second.
    Bytes body = {UNCOMPRESSED, CLOCKS, 10, COMMENT};
    const std::size_t header = 11;
    const std::size_t comment = 64 * 1024 - header - body.size() - 3 - 2;
    append(body, number(static_cast<std::uint32_t>(comment)));
    append(body, Bytes(comment, 'z'));
    append(body, {CLOCKS});
    append(body, number(300));  // 0xAC 0x02: split by the end of the block
    append(body, {ENDFILE});
    const Bytes file = sealed_file(body);
    ASSERT_EQ(file[64 * 1024 - 1], 0xAC);
    stream_detail::memory_limit = 0;
    ChangeAtFirstBodyEdge target;
    target.path = write_temp(file);
    target.change = [](const std::string& path) {
        const auto before = time_of(path);
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        if (f == nullptr) return;
        std::fseek(f, 64 * 1024, SEEK_SET);
        std::fputc(0x03, f);  // CLOCKS 428
        std::fclose(f);
        set_time(path, before);
    };
    make_board(sim::BoardConfig{}, &target);
    const Outcome o = run_path(target.path);
    EXPECT_EQ(o.result, RESULT_CRC_ERROR);
    EXPECT_EQ(o.tck_cycles, 6u + 10u + 6u);
}

// A pipe or FIFO is read once: held in memory and run, or refused when it
// holds more than can be held.
class FifoFile : public ProgramFile {
  protected:
    Outcome run_fifo(const Bytes& file) {
        const std::string fifo = dir_ / "fifo.zok";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // A refused file is closed before its writer is done.
        const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            std::size_t done = 0;
            while (done < file.size()) {
                const ssize_t n = ::write(fd, file.data() + done, file.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        Outcome o = run_path(fifo);
        writer.join();
        std::signal(SIGPIPE, old_pipe);
        std::filesystem::remove(fifo);
        return o;
    }
    TempDir dir_;
};

TEST_F(FifoFile, HeldAndRunAsARegularFileIs) {
    // Longer than one read-ahead, so the held copy grows while it is read.
    const Bytes file = sealed_file(two_comments_body());
    const Outcome regular = run(file);
    ASSERT_EQ(regular.result, RESULT_PASS);
    const Outcome fifo = run_fifo(file);
    EXPECT_EQ(fifo.result, RESULT_PASS);
    EXPECT_EQ(fifo.out, "");
    EXPECT_EQ(fifo.trace, regular.trace);
    // Also at a limit where a regular file that large would stream.
    stream_detail::memory_limit = file.size();
    EXPECT_EQ(run_fifo(file).result, RESULT_PASS);
}

TEST_F(FifoFile, LargerThanTheHeldLimitIsRefusedBeforeAnyTckPulse) {
    const Bytes file = sealed_file({UNCOMPRESSED, CLOCKS, 10, ENDFILE});
    stream_detail::memory_limit = file.size() - 1;
    const Outcome o = run_fifo(file);
    EXPECT_EQ(o.result, RESULT_FILE_ERROR);
    EXPECT_EQ(o.tck_cycles, 0u);
    EXPECT_NE(o.out.find("pipe or device that holds more than"), std::string::npos) << o.out;
    EXPECT_FALSE(engine.program_stream_open);
}

}  // namespace
}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
// Integrity word, version tags and the life of one program file.
#include "progfile/program_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/byte_source.h"
#include "core/engine_state.h"
#include "core/opcodes.h"
#include "progfile/crc.h"
#include "support/program_builder.h"
#include "support/sim_fixture.h"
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

// Changes the file at the first TCK edge of the body, when the streamed run
// pass has read only its first read-ahead.
struct ChangeAtFirstBodyEdge : sim::JtagTarget {
    std::string path;
    int edges = 0;
    void rising_edge(bool, bool) override {
        // Six TMS-high edges reset the chain before the body.
        if (++edges == 7) {
            const auto before = time_of(path);
            std::FILE* f = std::fopen(path.c_str(), "r+b");
            if (f == nullptr) return;
            std::fseek(f, -2, SEEK_END);
            std::fputc(9, f);  // the last CLOCKS count
            std::fclose(f);
            set_time(path, before + std::chrono::seconds(1));
        }
    }
    void falling_edge() override {}
    bool tdo(bool tdi) const override { return tdi; }
};

TEST_F(ChangedFile, StreamedFileChangedDuringTheRunStopsAtTheNextReadAhead) {
    // CLOCKS 10, then 100000 bytes of comments, then CLOCKS 7: the change
    // lands after the first read-ahead and the second one sees it.
    Bytes body = {UNCOMPRESSED, CLOCKS, 10};
    for (int i = 0; i < 2; ++i) {
        append(body, {COMMENT});
        append(body, number(50000));
        append(body, Bytes(50000, 'z'));
    }
    append(body, {CLOCKS, 7, ENDFILE});
    const Bytes file = sealed_file(body);
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "streamed");
        stream_detail::memory_limit = held ? STREAM_MEMORY_LIMIT : 0;
        ChangeAtFirstBodyEdge target;
        target.path = write_temp(file);
        make_board(sim::BoardConfig{}, &target);
        const Outcome o = run_path(target.path);
        // Six edges of reset before and after the body.
        EXPECT_EQ(o.result, held ? RESULT_PASS : RESULT_CRC_ERROR);
        EXPECT_EQ(o.tck_cycles, held ? 6u + 10u + 7u + 6u : 6u + 10u + 6u);
        EXPECT_EQ(o.out, "");
    }
}

}  // namespace
}  // namespace zok::test

// Integrity word, version tags and the life of one program file.
#include "progfile/program_file.h"

#include <gtest/gtest.h>

#include <string>

#include "core/engine_state.h"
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
    };
    Outcome run(const Bytes& file) {
        const std::string path = write_temp(file);
        start_trace();
        StdoutCapture capture;
        const ResultCode result = run_program_file(path.c_str());
        return Outcome{result, capture.text(), rising_edges(trace()).size()};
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

}  // namespace
}  // namespace zok::test

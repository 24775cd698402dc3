// SPDX-License-Identifier: Apache-2.0
// The run report (--report FILE) as a production line reads it: every
// record parsed by a real JSON parser and each field checked against what
// the run printed (the failure block, zok-sim's summary) and against the
// program files' own bytes. And the player's SHA-256 and JSON strings
// against known values, so the board's 32-bit build is checked too.
#include "frontend/run_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "support/process.h"
#include "support/program_builder.h"
#include "support/temp_dir.h"
#include "support/zasm_prelude.h"

namespace zok::test {
namespace {

using nlohmann::json;

std::string digest_of(const std::string& bytes) {
    Sha256 hash;
    sha256_start(hash);
    sha256_update(hash, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    char hex[65];
    sha256_finish(hash, hex);
    return hex;
}

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        // Padding that needs a block of its own: 55, 56 and 64 bytes.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(digest_of(c.message), c.digest) << c.message.size() << " bytes";
}

// The integrity pass hands the bytes over in pieces of any size.
TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    std::string message(300, '\0');
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 37 + 11);
    const std::string whole = digest_of(message);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 127u, 200u}) {
        Sha256 hash;
        sha256_start(hash);
        for (std::size_t at = 0; at < message.size(); at += piece)
            sha256_update(hash, bytes + at, std::min(piece, message.size() - at));
        char hex[65];
        sha256_finish(hash, hex);
        EXPECT_EQ(hex, whole) << "pieces of " << piece;
    }
}

std::string as_json_string(const std::string& text) {
    std::vector<char> out(6 * text.size() + 2);
    std::size_t used = 0;
    EXPECT_TRUE(json_string(text.data(), text.size(), out.data(), out.size(), &used));
    return std::string(out.data(), used);
}

// What a file name, a tag or a COMMENT may hold, as JSON text and as what a
// strict parser reads back from it.
TEST(JsonString, EscapesControlBytesAndReplacesWhatIsNotUtf8) {
    struct Case {
        const char* label;
        std::string text;
        std::string written;
        std::string read_back;
    };
    const Case cases[] = {
        {"plain", "board.zok", "\"board.zok\"", "board.zok"},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
        {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
        {"other control bytes and DEL", std::string("\x00\x1b[2J\x1f\x7f", 7),
         "\"\\u0000\\u001b[2J\\u001f\\u007f\"", std::string("\x00\x1b[2J\x1f\x7f", 7)},
        {"UTF-8 kept as it is",
         "pr\xC3\xBC"
         "f \xE2\x82\xAC \xF0\x9F\x94\x8C",
         "\"pr\xC3\xBC"
         "f \xE2\x82\xAC \xF0\x9F\x94\x8C\"",
         "pr\xC3\xBC"
         "f \xE2\x82\xAC \xF0\x9F\x94\x8C"},
        {"a Latin-1 byte", "m\xFCnchen", "\"m\xEF\xBF\xBDnchen\"", "m\xEF\xBF\xBDnchen"},
        {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut at the end", "x\xE2\x82", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\"",
         "x\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        const std::string written = as_json_string(c.text);
        EXPECT_EQ(written, c.written) << c.label;
        EXPECT_EQ(json::parse(written).get<std::string>(), c.read_back) << c.label;
    }
    // Too little room: nothing is written.
    char small[4];
    std::size_t used = 0;
    EXPECT_FALSE(json_string("abcd", 4, small, sizeof small, &used));
    EXPECT_EQ(used, 0u);
}

// ---------------------------------------------------------------------------

const std::string PRELUDE = zasm_prelude(320);

// Reads the three IDCODEs of the default chain, with a mask over the
// version bits: it passes.
const std::string PASSING = PRELUDE +
                            "sdr 96\n"
                            "    tdi 00*12\n"
                            "    tdo F6 7A B2 3C FA B2 3C D4 B2 3C D4 58\n"
                            "    mask F0 FF FF FF F0 FF FF FF F0 FF FF FF\n"
                            "enddata\n";

// The same scan expecting zeros, retried under RETRYMODE 3, after a COMMENT
// as svf2zok writes one.
const std::string FAILING = PRELUDE +
                            "retrymode 3\n"
                            "comment \"idcode.svf:9\"\n"
                            "sdr 96\n"
                            "    tdi 00*12\n"
                            "    tdo 00*12\n"
                            "enddata\n";

std::vector<json> records_of(const std::string& path) {
    std::vector<json> records;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        records.push_back(json::parse(line));
    return records;
}

std::string hex_word(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

class RunReport : public ::testing::Test {
  protected:
    void SetUp() override {
        assemble(PASSING, "pass.zok");
        assemble(FAILING, "fail.zok");
        // The passing scan without an integrity word: its bytes after the
        // word, as a file that begins with the tag.
        const std::string sealed = read_file(dir_ / "pass.zok");
        dir_.write("plain.zok", sealed.substr(3));
        std::string damaged = sealed;
        damaged.back() = static_cast<char>(damaged.back() ^ 1);
        dir_.write("crc.zok", damaged);
    }
    void assemble(const std::string& source, const std::string& name) {
        const std::string zasm = dir_.write(name + ".zasm", source + "endfile\n");
        const ProcessResult assembled = run_process(ZOKASM_PATH, {zasm, "-o", dir_ / name});
        ASSERT_EQ(assembled.exit_code, 0) << assembled.err;
    }
    ProcessResult sim(const std::vector<std::string>& args) {
        return run_zok_sim(args, dir_.path().string());
    }
    TempDir dir_;
};

// The file records of a run that passes two files and fails the third, and
// the run record, against the bytes, the failure block and the summary.
TEST_F(RunReport, EveryFieldMatchesTheRun) {
    const auto before = std::chrono::system_clock::now();
    const std::vector<std::string> args = {"--summary", "--report", "r.jsonl",   "-t",
                                           "100",       "pass.zok", "plain.zok", "fail.zok"};
    const ProcessResult r = sim(args);
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(r.exit_code, 255) << r.out << r.err;
    const std::vector<json> records = records_of(dir_ / "r.jsonl");
    ASSERT_EQ(records.size(), 4u) << read_file(dir_ / "r.jsonl");

    const char* names[] = {"pass.zok", "plain.zok", "fail.zok"};
    for (unsigned i = 0; i < 3; ++i) {
        const json& f = records[i];
        const std::string bytes = read_file(dir_ / names[i]);
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(f["record"], "file");
        EXPECT_EQ(f["name"], names[i]);
        EXPECT_EQ(f["index"], i + 1);
        EXPECT_EQ(f["files"], 3);
        EXPECT_EQ(f["size"], bytes.size());
        EXPECT_EQ(f["sha256"], digest_of(bytes));
        EXPECT_EQ(f["tag"], "____12.1");
        if (i == 1) {
            EXPECT_TRUE(f["integrity_stored"].is_null());
            EXPECT_TRUE(f["integrity_computed"].is_null());
        } else {
            const unsigned stored = static_cast<unsigned>(static_cast<unsigned char>(bytes[1]))
                                        << 8 |
                                    static_cast<unsigned char>(bytes[2]);
            EXPECT_EQ(f["integrity_stored"], hex_word(stored));
            EXPECT_EQ(f["integrity_computed"], hex_word(stored));
        }
        EXPECT_EQ(f["result"], i == 2 ? -1 : 0);
        EXPECT_EQ(f["result_word"], i == 2 ? "verification fail" : "pass");
        EXPECT_GT(f["tck_cycles"].get<unsigned long long>(), 96u);
        EXPECT_GE(f["wall_time_s"].get<double>(), 0.0);
        EXPECT_EQ(f["failure"].is_null(), i != 2);
    }
    EXPECT_EQ(records[0]["scans"], 1);
    EXPECT_EQ(records[2]["scans"], 1);

    // The block on standard error, field by field.
    const json& failure = records[2]["failure"];
    const std::string block =
        "Verification failed in fail.zok\n"
        "  scan:     SDR at offset 0x0023, the 1st scan run in this file\n"
        "  register: DR, 96 bits\n"
        "  comment:  idcode.svf:9\n"
        "  expected: 0x000000000000000000000000\n"
        "  read:     0x1A2B3C4D2B3C4D5F3C4D5E6F\n"
        "  mask:     0xFFFFFFFFFFFFFFFFFFFFFFFF\n"
        "  first differing bit: 0 (expected 0, read 1; bit 0 is shifted first)\n"
        "  tries:    31 compares of this scan under RETRYMODE 3\n";
    ASSERT_NE(r.err.find(block), std::string::npos) << r.err;
    const json expected_failure = {
        {"scan", "SDR"},
        {"offset", 0x23},
        {"ordinal", 1},
        {"register", "DR"},
        {"bits", 96},
        {"comment", "idcode.svf:9"},
        {"scans_since_comment", 0},
        {"expected", "0x000000000000000000000000"},
        {"read", "0x1A2B3C4D2B3C4D5F3C4D5E6F"},
        {"mask", "0xFFFFFFFFFFFFFFFFFFFFFFFF"},
        {"first_differing_bit", 0},
        {"expected_bit", 0},
        {"read_bit", 1},
        {"hint", nullptr},
        {"compares", 31},
        {"tryloop_try", 0},
        {"tryloop_tries", 0},
        {"repeat_pass", 0},
        {"repeat_passes", 0},
    };
    EXPECT_EQ(failure, expected_failure) << failure.dump(2);

    // The run: "zok-sim: N TCK cycles, N port accesses, N MSR accesses,
    // N ms target time".
    const json& run = records[3];
    unsigned long long tck = 0;
    unsigned long long ports = 0;
    unsigned long long msrs = 0;
    double ms = 0;
    const std::size_t summary = r.err.rfind("zok-sim: ");
    ASSERT_EQ(std::sscanf(r.err.c_str() + summary,
                          "zok-sim: %llu TCK cycles, %llu port accesses, %llu MSR accesses, %lf ms",
                          &tck, &ports, &msrs, &ms),
              4)
        << r.err;
    EXPECT_EQ(run["record"], "run");
    EXPECT_EQ(run["tool"], "zok-sim");
    EXPECT_EQ(run["version"], ZOK_PROJECT_VERSION);
    EXPECT_EQ(run["arguments"], json(args));
    EXPECT_EQ(run["t_percent"], 100);
    EXPECT_EQ(run["tck_cycles"], tck);
    EXPECT_EQ(run["tck_cycles"].get<unsigned long long>(),
              records[0]["tck_cycles"].get<unsigned long long>() +
                  records[1]["tck_cycles"].get<unsigned long long>() +
                  records[2]["tck_cycles"].get<unsigned long long>());
    EXPECT_NEAR(run["target_time_s"].get<double>(), ms / 1000.0, 1e-5);
    EXPECT_EQ(run["target"], "simulated");
    EXPECT_EQ(run["scans"], 3);
    EXPECT_EQ(run["files_run"], 3);
    EXPECT_EQ(run["verdict"], "FAIL");
    EXPECT_EQ(run["exit_code"], 255);
    const double wall = run["wall_time_s"].get<double>();
    EXPECT_GE(wall, 0.0);
    EXPECT_LE(wall, std::chrono::duration<double>(after - before).count());
    // "2027-01-03T00:08:37.737Z", within the run (to the second).
    std::tm parts{};
    const std::string start = run["start_utc"];
    ASSERT_EQ(start.size(), 24u) << start;
    ASSERT_NE(strptime(start.c_str(), "%Y-%m-%dT%H:%M:%S", &parts), nullptr) << start;
    const std::time_t started = timegm(&parts);
    EXPECT_GE(started, std::chrono::system_clock::to_time_t(before) - 1);
    EXPECT_LE(started, std::chrono::system_clock::to_time_t(after));
}

// A second run appends: one file holds a whole shift. Files that cannot run
// have the fields they never reached as null.
TEST_F(RunReport, RunsAppendAndUnreadFieldsAreNull) {
    ASSERT_EQ(sim({"--report", "r.jsonl", "pass.zok"}).exit_code, 0);
    const ProcessResult r = sim({"--report", "r.jsonl", "crc.zok"});
    ASSERT_EQ(r.exit_code, 250);
    ASSERT_EQ(sim({"--report", "r.jsonl", "missing.zok"}).exit_code, 254);
    const std::vector<json> records = records_of(dir_ / "r.jsonl");
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0]["result"], 0);
    EXPECT_EQ(records[1]["exit_code"], 0);

    const json& crc = records[2];
    const std::string bytes = read_file(dir_ / "crc.zok");
    EXPECT_EQ(crc["result"], -6);
    EXPECT_EQ(crc["result_word"], "crc verification error");
    EXPECT_EQ(crc["sha256"], digest_of(bytes));
    EXPECT_TRUE(crc["tag"].is_null()) << "a file that fails its check has no tag read";
    EXPECT_NE(crc["integrity_stored"], crc["integrity_computed"]);
    // The CRC lines on standard output say the same.
    EXPECT_NE(r.out.find("Expected CRC:   " + crc["integrity_stored"].get<std::string>()),
              std::string::npos);
    EXPECT_NE(r.out.find("Calculated CRC: " + crc["integrity_computed"].get<std::string>()),
              std::string::npos);
    EXPECT_EQ(records[3]["exit_code"], 250);

    const json& missing = records[4];
    EXPECT_EQ(missing["result"], -2);
    EXPECT_EQ(missing["result_word"], "can't find the file");
    for (const char* key : {"size", "sha256", "tag", "integrity_stored", "integrity_computed"})
        EXPECT_TRUE(missing[key].is_null()) << key;
    EXPECT_EQ(records[5]["exit_code"], 254);
}

// A name is written as JSON requires, whatever bytes it holds.
TEST_F(RunReport, NamesWithControlBytesAndOtherEncodings) {
    const std::string name = "x\x1b[2J\xFF.zok";
    std::filesystem::copy_file(dir_ / "pass.zok", dir_ / name);
    ASSERT_EQ(sim({"--report", "r.jsonl", name}).exit_code, 0);
    const std::string text = read_file(dir_ / "r.jsonl");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    const std::vector<json> records = records_of(dir_ / "r.jsonl");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["name"], "x\x1b[2J\xEF\xBF\xBD.zok");
    EXPECT_EQ(records[1]["arguments"][2], "x\x1b[2J\xEF\xBF\xBD.zok");
}

// What cannot be a report, and a report that cannot be written.
TEST_F(RunReport, RefusedAndFailedReports) {
    std::filesystem::create_directory(dir_ / "folder");
    const std::string pass_bytes = read_file(dir_ / "pass.zok");
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string message;
        int exit_code;
    };
    const Case cases[] = {
        {"no file name", {"--report"}, "Error: --report needs a file name\n\n", 1},
        {"given twice",
         {"--report", "a.jsonl", "--report", "b.jsonl", "pass.zok"},
         "Error: --report is given twice\n\n",
         1},
        {"a folder",
         {"--report", "folder", "pass.zok"},
         "Error: --report: cannot write folder: Is a directory\n\n",
         1},
        // The run passed, but the line has no record of it.
        {"a full disk",
         {"--report", "/dev/full", "pass.zok"},
         "+=======+\n| PASS! |\n+=======+\n\n"
         "Error: --report: cannot write /dev/full: No space left on device\n\n",
         1},
    };
    for (const Case& c : cases) {
        const ProcessResult r = sim(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.label;
        ASSERT_GE(r.out.size(), c.message.size()) << c.label;
        EXPECT_EQ(r.out.substr(r.out.size() - c.message.size()), c.message) << c.label << r.out;
    }
    // zok-sim refuses a report onto any of its inputs before it runs.
    const ProcessResult input = sim({"--report", "pass.zok", "pass.zok"});
    EXPECT_EQ(input.exit_code, 2);
    EXPECT_EQ(input.err, "zok-sim: --report: cannot write pass.zok: it is an input file\n");
    EXPECT_EQ(read_file(dir_ / "pass.zok"), pass_bytes);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a.jsonl"));
}

// A disk that fills in the middle of a record, made with a file size limit
// (what a full disk does to a write: part of it goes out, the rest fails):
// the record is taken back, the file ends with its last whole line.
TEST_F(RunReport, ARecordTheFileCannotTakeWholeIsNotThereAtAll) {
    const std::string earlier =
        std::string(R"({"record":"run","note":")") + std::string(900, 'x') + "\"}\n";
    dir_.write("r.jsonl", earlier);
    ProcessOptions options;
    options.working_dir = dir_.path().string();
    options.file_size_limit = 1024;
    const ProcessResult r = run_process(ZOK_SIM_PATH, {"--report", "r.jsonl", "pass.zok"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(dir_ / "r.jsonl"), earlier);
    EXPECT_NE(r.out.find("Error: --report: cannot write r.jsonl: File too large\n"),
              std::string::npos)
        << r.out;
}

#ifdef ZOK_PATH
// The board's own zok writes the same records; on a machine that is no
// Geode LX it stops before the first file, and the run record says so.
TEST_F(RunReport, TheBoardsZokRecordsARunThatCouldNotStart) {
    const ProcessResult r =
        run_process(ZOK_PATH, {"--report", "r.jsonl", "pass.zok"}, dir_.path().string());
    ASSERT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Error: "), std::string::npos);
    const std::vector<json> records = records_of(dir_ / "r.jsonl");
    ASSERT_EQ(records.size(), 1u);
    const json& run = records[0];
    EXPECT_EQ(run["tool"], "zok");
    EXPECT_EQ(run["arguments"], json({"--report", "r.jsonl", "pass.zok"}));
    EXPECT_EQ(run["target"], "board");
    EXPECT_EQ(run["files_run"], 0);
    EXPECT_EQ(run["tck_cycles"], 0);
    EXPECT_TRUE(run["verdict"].is_null());
    EXPECT_TRUE(run["t_percent"].is_null());
    EXPECT_EQ(run["exit_code"], 1);

    // A report onto a program file of the run: refused, nothing appended.
    const std::string bytes = read_file(dir_ / "pass.zok");
    const ProcessResult onto =
        run_process(ZOK_PATH, {"--report", "./pass.zok", "pass.zok"}, dir_.path().string());
    EXPECT_EQ(onto.exit_code, 1);
    EXPECT_NE(onto.out.find("Error: --report names the program file pass.zok\n\n"),
              std::string::npos)
        << onto.out;
    EXPECT_EQ(read_file(dir_ / "pass.zok"), bytes);
}
#endif

}  // namespace
}  // namespace zok::test

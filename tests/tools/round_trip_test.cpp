// SPDX-License-Identifier: Apache-2.0
// zokasm of zokdump's listing gives back the same bytes, for every
// well-formed file: a generated set, the repository's examples, and any
// well-formed file that damaging a good one happens to make. Malformed input
// never breaks either tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "core/opcodes.h"
#include "program_generator.h"
#include "zokasm/assembler.h"
#include "zokdump/listing.h"
#include "zokformat/parser.h"
#include "zokformat/writer.h"

namespace zok::format {
namespace {

// The listing of a well-formed file and what zokasm makes of it.
::testing::AssertionResult round_trips(const Bytes& file) {
    const ParseResult parsed = parse_program(file);
    if (parsed.error)
        return ::testing::AssertionFailure() << "malformed: " << describe_error(*parsed.error);
    if (write_program(parsed.program) != file)
        return ::testing::AssertionFailure() << "the writer does not give back the parsed bytes";
    const std::string listing = list_program(file, "file");
    const AsmResult again = assemble(listing);
    if (again.error)
        return ::testing::AssertionFailure()
               << "line " << again.error->line << ":" << again.error->column << ": "
               << again.error->message << "\n"
               << listing;
    if (again.bytes != file)
        return ::testing::AssertionFailure() << "different bytes back\n" << listing;
    return ::testing::AssertionSuccess();
}

TEST(RoundTrip, GeneratedFiles) {
    test::ProgramGenerator generator(20261220);
    for (int i = 0; i < 1200; ++i) {
        const Bytes file = generator.file();
        ASSERT_TRUE(round_trips(file)) << "file " << i;
    }
    // The set is varied: every form the generator knows has come up.
    for (const char* feature : {"compressed",
                                "uncompressed",
                                "encoding plain",
                                "encoding zeroruns",
                                "encoding oneruns",
                                "encoding bitmap",
                                "encoding nibble",
                                "encoding not as chosen",
                                "nibble pattern 85",
                                "escape, compressed",
                                "escape, uncompressed",
                                "escape in a pattern",
                                "FILE_ESCAPE data",
                                "repeat in a try-loop",
                                "try-loop in a repeat",
                                "body that never runs",
                                "bytes after a body's end",
                                "bytes after ENDFILE",
                                "ENDBLOCK ends the file",
                                "header/trailer",
                                "print",
                                "comment",
                                "diffpairs",
                                "no integrity marker",
                                "integrity check off",
                                "integrity word as given",
                                "number above 16 bits",
                                "number in extra bytes",
                                "number with bits above 31"})
        EXPECT_TRUE(generator.features().count(feature)) << feature;
}

// The bytes after the end may run on for longer than any operand: a run of
// them is one token, and zokasm writes it back whatever its length.
TEST(RoundTrip, BytesAfterTheEndInLongRuns) {
    const std::size_t zeros = (std::size_t{3} << 20) + 5, ones = std::size_t{1} << 21;
    Bytes file(10 + zeros + 1 + ones, 0x00);
    const std::string head = "____12.1";
    std::copy(head.begin(), head.end(), file.begin());
    file[8] = 0xF2;
    file[9] = ENDFILE;
    file[10 + zeros] = 0x12;
    std::fill(file.end() - static_cast<std::ptrdiff_t>(ones), file.end(), 0xFF);
    EXPECT_NE(list_program(file, "file").find("trailing 00*3145733 12 FF*2097152"),
              std::string::npos);
    EXPECT_TRUE(round_trips(file));
}

// The most passes a repeat can have, each with data for its escape: the
// pass counter must not wrap before the last one (it used to, and the
// listing could not be assembled back).
TEST(RoundTrip, RepeatOfTheMostPassesWithAnEscape) {
    const std::string tag = "____12.1";
    Bytes file(tag.begin(), tag.end());
    // blocksize 7, repeat 65535 { hdr 16 12 escape endblock }
    const Bytes head = {0xF2, 0x32, 0x60, 0x07, 0x33, 0xFF, 0xFF, 0x03,
                        0x08, 0x10, 0x13, 0x12, 0x55, 0x70, 0x59};
    file.insert(file.end(), head.begin(), head.end());
    for (unsigned p = 1; p <= 0xFFFF; ++p)
        file.push_back(static_cast<std::uint8_t>(p * 7u));
    file.push_back(ENDFILE);
    EXPECT_TRUE(round_trips(file));
}

std::vector<std::filesystem::path> example_files() {
    std::vector<std::filesystem::path> files;
    // The examples as the build assembles them from their .zasm sources.
    for (const auto& entry : std::filesystem::directory_iterator(ZOK_EXAMPLES_DIR))
        if (entry.path().extension() == ".zok") files.push_back(entry.path());
    return files;
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(RoundTrip, RepositoryExamples) {
    const std::vector<std::filesystem::path> files = example_files();
    ASSERT_FALSE(files.empty());
    for (const auto& path : files)
        EXPECT_TRUE(round_trips(read_file(path))) << path;
}

// Every cut of a well-formed file short of its body's end is malformed at
// the cut: the missing byte is the first that cannot be valid.
TEST(Malformed, TruncatedAtEveryByte) {
    test::ProgramGenerator generator(5);
    std::vector<Bytes> files;
    for (const auto& path : example_files())
        files.push_back(read_file(path));
    for (int i = 0; i < 60; ++i)
        files.push_back(generator.file());
    for (const Bytes& file : files) {
        const FileOffset end = parse_program(file).trailing_offset;
        for (std::size_t k = 0; k < file.size(); ++k) {
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(k));
            const ParseResult r = parse_program(cut);
            if (k >= end) {
                EXPECT_TRUE(round_trips(cut)) << "cut in the bytes after the end at " << k;
                continue;
            }
            ASSERT_TRUE(r.error) << "cut at " << k << " of " << file.size();
            EXPECT_EQ(r.error->offset, k) << r.error->reason;
            EXPECT_FALSE(r.error->reason.empty());
            const std::string listing = list_program(cut, "cut");
            EXPECT_NE(listing.find("# malformed at " + describe_error(*r.error)),
                      std::string::npos);
        }
    }
}

// Random files, and good files with one byte changed: the parser stops at
// an offset inside or just past the file with a reason, the listing ends
// with it, and whatever comes out well formed still round trips.
TEST(Malformed, RandomAndDamagedFilesNeverBreakTheTools) {
    std::mt19937 rng(99);
    test::ProgramGenerator generator(77);
    auto below = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    std::size_t well_formed = 0, malformed = 0;
    for (int i = 0; i < 4000; ++i) {
        Bytes file;
        if (i % 2 == 0) {
            file = generator.file();
            const std::size_t changes = 1 + below(3);
            for (std::size_t c = 0; c < changes; ++c)
                file[below(file.size())] = static_cast<std::uint8_t>(below(256));
        } else {
            const std::string head = i % 4 == 1 ? "____12.1" : "";
            file.assign(head.begin(), head.end());
            if (!head.empty()) file.push_back(below(2) == 0 ? 0xF1 : 0xF2);
            for (std::size_t k = below(120); k > 0; --k)
                file.push_back(static_cast<std::uint8_t>(below(4) == 0 ? below(256) : below(0x80)));
        }
        const ParseResult r = parse_program(file);
        const std::string listing = list_program(file, "random");
        if (r.error) {
            ++malformed;
            EXPECT_LE(r.error->offset, file.size());
            EXPECT_FALSE(r.error->reason.empty());
            EXPECT_NE(listing.find("# malformed at offset"), std::string::npos);
        } else {
            ++well_formed;
            EXPECT_TRUE(round_trips(file)) << "file " << i;
        }
    }
    EXPECT_GT(well_formed, 100u);
    EXPECT_GT(malformed, 1000u);
}

}  // namespace
}  // namespace zok::format

// SPDX-License-Identifier: Apache-2.0
// zokasm's language: what each form assembles to, and errors that name the
// line and column of the statement at fault; then sources larger than what
// is held at once, and assembling from a file or a pipe to a file.
#include "zokasm/assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

#include "io_fixtures.h"
#include "zokformat/crc.h"
#include "zokformat/parser.h"

namespace zok::format {
namespace {

const std::string head = "integrity none\ntag \"____12.1\"\n";

Bytes assembled(const std::string& source) {
    const AsmResult r = assemble(source);
    // gtest evaluates the streamed text only when the check fails, so r.error is dereferenced only
    // when it holds an error.
    EXPECT_FALSE(r.error) << r.error->line << ":" << r.error->column << ": " << r.error->message;
    return r.bytes;
}

// The bytes after the tag.
Bytes body_of(const std::string& source) {
    // With integrity none the file opens with the eight tag characters and nothing before them, so
    // the body starts at offset 8. A result too short for that, as after a failed assembly, gives
    // an empty body instead of an iterator past the end.
    const Bytes file = assembled(head + source);
    return file.size() < 8 ? Bytes{} : Bytes(file.begin() + 8, file.end());
}

TEST(Assembler, FormsAssembleToTheirBytes) {
    // The numbers of clocks, frequency and scansize go out seven bits to a byte, low bits first,
    // with the top bit set on each byte but the last: 300 is 0x2C with 2 above it, hence AC 02. A
    // width after a colon pads the number, so 0:2 becomes 80 00. blocksize auto ends in the length
    // of the repeat's body: clocks 5 endblock is 1B 05 59, three bytes, hence 03.
    const struct {
        const char* source;
        // In a compressed body the data follows an encoding byte. With zeroruns a zero is followed
        // by how many more zeros there are, so 00*6 is 00 05. With bitmap(0) a byte of 00 is one
        // clear bit and another byte is a set bit and its own eight: 00 A5 00 gives 0 1 10100101
        // 0, padded to 69 40. With nibble the repeated pattern is kept once behind its length, so
        // 123123 is 03 12 30.
        Bytes body;
    } cases[] = {
        {"body uncompressed endfile", {0xF2, 0x7F}},
        {"body compressed endblock", {0xF1, 0x59}},
        {"body uncompressed state drpause enddr idle endir irpause nop05 nop0a endfile",
         {0xF2, 0x10, 0x03, 0x02, 0x01, 0x03, 0x02, 0x05, 0x0A, 0x7F}},
        {"body uncompressed frequency 1000000 clocks 300 delay 0x8005 endfile",
         {0xF2, 0x0B, 0xC0, 0x84, 0x3D, 0x1B, 0xAC, 0x02, 0x1A, 0x85, 0x80, 0x02, 0x7F}},
        {"body uncompressed clocks 0:2 scansize 5:5 endfile",
         {0xF2, 0x1B, 0x80, 0x00, 0x19, 0x85, 0x80, 0x80, 0x80, 0x00, 0x7F}},
        {"body uncompressed shl -1 shr 2 retrymode 3 setflags 0x0002 clearflags 2 ucodecheck "
         "endfile",
         {0xF2, 0x23, 0xFF, 0x24, 0x02, 0x56, 0x03, 0x30, 0x02, 0x31, 0x02, 0x61, 0x7F}},
        {"body compressed hir 0 hdr 3 A0 tdr 16 code 0x14 12 34 endfile",
         {0xF1, 0x06, 0x00, 0x08, 0x03, 0x13, 0xA0, 0x70, 0x09, 0x10, 0x14, 0x12, 0x34, 0x70,
          0x7F}},
        {"body uncompressed sdr 12 tdi 3A 0F tdo_reuse enddata endfile",
         {0xF2, 0x12, 0x0C, 0x13, 0x3A, 0x0F, 0x18, 0x70, 0x7F}},
        {"body compressed sdr 64 tdi zeroruns 12 00*6 34 enddata endfile",
         {0xF1, 0x12, 0x40, 0x13, 0x01, 0x12, 0x00, 0x05, 0x34, 0x70, 0x7F}},
        {"body compressed sir 24 tdi bitmap(0) 00 A5 00 mask nibble 123123 enddata endfile",
         {0xF1, 0x11, 0x18, 0x13, 0xFF, 0x00, 0x69, 0x40, 0x15, 0x03, 0x12, 0x30, 0x70, 0x7F}},
        {"body compressed sdr 32 rmask stored(05 12 34 50) enddata endfile",
         {0xF1, 0x12, 0x20, 0x62, 0x05, 0x12, 0x34, 0x50, 0x70, 0x7F}},
        {"body compressed sdr_chained 16 tdi FF FF enddata endfile",
         {0xF1, 0x16, 0x10, 0x13, 0x00, 0xFF, 0xFF, 0x70, 0x7F}},  // ties go to plain
        {"body uncompressed print \"A\\\"\\x01\" comment count 2:2 \"hi\" diffpairs (10 11) "
         "endfile",
         {0xF2, 0x63, 0x03, 'A', '"', 0x01, 0x64, 0x82, 0x00, 'h', 'i', 0x71, 0x01, 0x0A, 0x0B,
          0x7F}},
        {"body uncompressed blocksize auto clocks 1 repeat 2 { clocks 5 endblock } endfile",
         {0xF2, 0x32, 0x60, 0x03, 0x1B, 0x01, 0x33, 0x02, 0x1B, 0x05, 0x59, 0x7F}},
        {"body compressed blocksize auto repeat 2 { sdr 8 tdi escape enddata endblock } "
         "pass 1 data 00 pass 2 data zeroruns 00 endfile",
         {0xF1, 0x32, 0x60, 0x06, 0x33, 0x02, 0x12, 0x08, 0x13, 0x55, 0x70, 0x59, 0x00, 0x00, 0x01,
          0x00, 0x00, 0x7F}},
        {"body uncompressed blocksize auto repeat 1 { hdr 16 12 escape endblock } pass 1 data 55 "
         "endfile",
         {0xF2, 0x32, 0x60, 0x07, 0x33, 0x01, 0x08, 0x10, 0x13, 0x12, 0x55, 0x70, 0x59, 0x55,
          0x7F}},
        {"body uncompressed tryloop 3 { state drpause endblock trailing AA } endfile",
         {0xF2, 0x66, 0x03, 0x04, 0x10, 0x03, 0x59, 0xAA, 0x7F}},
        {"body uncompressed tryloop 0 size 1:2 { endblock } endfile trailing 01 02",
         {0xF2, 0x66, 0x00, 0x81, 0x00, 0x59, 0x7F, 0x01, 0x02}},
        {"body uncompressed bytes 13 99", {0xF2, 0x13, 0x99}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(body_of(c.source), c.body) << c.source;
}

// A run XX*COUNT is the same bytes, or the same error, whether it starts
// the data or comes after other bytes (where runs are taken in bulk from
// the block read), in every form the count may take.
TEST(Assembler, RunsAloneOrAmongOtherBytes) {
    const std::string start = "body uncompressed\nendfile\ntrailing ";
    const Bytes ff3 = {0xFF, 0xFF, 0xFF};
    // One word of more bytes than are gathered at once, between runs.
    std::string long_word = "FF*3 ";
    Bytes long_bytes = ff3;
    for (int i = 0; i < 300; ++i) {
        // The first digit follows i and the second i / 16, so neighbouring bytes differ: i = 17
        // gives 11 and the last, i = 299, gives B2. long_bytes must take its value from the same
        // two terms.
        long_word += "0123456789ABCDEF"[i % 16];
        long_word += "0123456789ABCDEF"[i / 16 % 16];
        long_bytes.push_back(static_cast<std::uint8_t>((i % 16) << 4 | (i / 16 % 16)));
    }
    // The star joins the long word without a blank, and the count repeats only that word's last
    // byte: B2 comes out twice, then 01.
    long_word += "*2 01";
    long_bytes.push_back(long_bytes.back());
    long_bytes.push_back(0x01);
    const struct {
        const char* label;
        std::string data;
        Bytes bytes;      // empty for an error
        unsigned column;  // of the error, when the data starts the statement
        const char* message;
    } cases[] = {
        {"one byte", "AB*6 01", {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0x01}, 0, ""},
        {"the last byte of a word", "1234*3 FF", {0x12, 0x34, 0x34, 0x34, 0xFF}, 0, ""},
        {"a count of one", "AB*1 CD", {0xAB, 0xCD}, 0, ""},
        {"leading zeros", "FF*003 00", {0xFF, 0xFF, 0xFF, 0x00}, 0, ""},
        {"a hexadecimal count", "FF*0x3 00", {0xFF, 0xFF, 0xFF, 0x00}, 0, ""},
        {"blanks around the star", "FF * 3 00", {0xFF, 0xFF, 0xFF, 0x00}, 0, ""},
        {"the count on the next line", "FF*\n3 00", {0xFF, 0xFF, 0xFF, 0x00}, 0, ""},
        {"a comment right after", "FF*3# three\n00", {0xFF, 0xFF, 0xFF, 0x00}, 0, ""},
        {"the last of the data", "FF*3", ff3, 0, ""},
        {"around a long word", long_word, long_bytes, 0, ""},
        {"a count of 0", "FF*0 00", {}, 13, "a run of 0 bytes"},
        {"a count that is no number", "FF*3x 00", {}, 13, "expected a repeat count"},
        {"a count too large", "FF*72057594037927937 00", {}, 13, "may hold (1 GiB)"},
        {"a count too large to read", "FF*0x1000000000000000 00", {}, 13, "too large"},
        {"a run of a run", "FF*3*2", {}, 14, "expected a statement, found '*'"},
    };
    for (const auto& c : cases) {
        // The second pass puts 00 and a blank in front: three characters that move the expected
        // column by 3, and one byte that comes first in the expected output.
        for (const bool first : {true, false}) {
            const std::string label = std::string(c.label) + (first ? ", first" : ", after 00");
            const AsmResult r = assemble(head + start + (first ? "" : "00 ") + c.data);
            if (c.bytes.empty()) {
                ASSERT_TRUE(r.error) << label;
                EXPECT_EQ(r.error->column, c.column + (first ? 0 : 3)) << label;
                EXPECT_NE(r.error->message.find(c.message), std::string::npos) << label << "\n"
                                                                               << r.error->message;
                continue;
            }
            ASSERT_FALSE(r.error) << label << ": " << r.error->message;
            Bytes expected = first ? Bytes{} : Bytes{0x00};
            expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
            EXPECT_EQ(Bytes(r.bytes.begin() + 10, r.bytes.end()), expected) << label;
        }
    }
}

TEST(Assembler, IntegrityWordComputedGivenOffOrAbsent) {
    const std::string rest = "tag \"____12.1\" body uncompressed endfile";
    const Bytes computed = assembled("integrity computed " + rest);
    // The thirteen bytes are the marker, the two of the integrity word, the eight of the tag, and
    // one each for body and endfile. The word is stored high byte first.
    ASSERT_EQ(computed.size(), 13u);
    EXPECT_EQ(computed[0], 0x65);
    EXPECT_EQ(computed[1] << 8 | computed[2], integrity_word(computed));
    EXPECT_EQ(assembled("integrity 0x1234 " + rest)[1], 0x12);
    // A zero at offset 2 shows that a given 0 is still written as a word; without one that byte
    // would be a tag character.
    EXPECT_EQ(assembled("integrity 0 " + rest)[2], 0x00);
    EXPECT_EQ(assembled("integrity none " + rest)[0], '_');
    EXPECT_EQ(assembled(rest)[0], '_') << "no integrity statement: the form without the marker";
}

TEST(Assembler, AutomaticEncodingIsTheSmallestAndNeverEscapesInARepeatBody) {
    // The data repeats the nibbles 1234, so the encoding byte 04 and two bytes replace the plain
    // form's encoding byte and four: three bytes against five.
    EXPECT_EQ(body_of("body compressed sdr 32 tdi 12 34 12 34 enddata endfile"),
              (Bytes{0xF1, 0x12, 0x20, 0x13, 0x04, 0x12, 0x34, 0x70, 0x7F}));
    // Two repetitions of an 85-nibble pattern: the nibble pattern, encoding
    // byte 0x55, is the smallest form outside a repeat body; inside one that
    // byte would be FILE_ESCAPE.
    std::string data;
    // The digits step by 7 modulo 16 and start over after 85. As 85 is not a multiple of 16,
    // starting over breaks the shorter cycle, which leaves 85 nibbles as the shortest pattern that
    // repeats through the data. The 170 digits are 85 bytes, the 680 bits that sdr asks for.
    for (int j = 0; j < 170; ++j)
        data += "0123456789ABCDEF"[(j % 85 * 7 + 3) % 16];
    const Bytes outside = body_of("body compressed sdr 680 tdi " + data + " enddata endfile");
    // Offset 5 is the encoding byte: F1, 12, two bytes for the number 680 and 13 come before it.
    EXPECT_EQ(outside[5], 0x55);
    const Bytes inside = body_of("body compressed blocksize auto repeat 1 { sdr 680 tdi " + data +
                                 " enddata endblock } endfile");
    // Offset 10 is the encoding byte here as long as the blocksize number takes one byte. It does:
    // even with its 85 data bytes stored plain the repeat body is 92 bytes, below the 128 that
    // would need a second byte.
    EXPECT_NE(inside[10], 0x55);
}

struct Refused {
    const char* source;  // after the tag line, so it starts on line 3
    unsigned line, column;
    // Only a fragment of the error's message; the test searches for it, so the rest of the wording
    // may change.
    const char* message;
};

TEST(Assembler, ErrorsNameTheLineAndColumn) {
    // An operand with too many bytes is reported at the first byte too many, 34 at column 14 in
    // the first case; one with too few is reported where its data starts, column 12 in the second.
    // A missing brace is reported just past the end of the text: the 19 characters of the unclosed
    // repeat give column 20. An unclosed string is reported at its opening quote.
    const Refused cases[] = {
        {"body compressed\nsdr 8 tdi 12 34 enddata\nendfile", 4, 14, "more than 1 byte"},
        {"body compressed\nsdr 16 tdi 12 enddata\nendfile", 4, 12, "has 1 byte; it takes 2"},
        {"body compressed\nfrobnicate 3\n", 4, 1, "unknown statement"},
        {"clocks 5\n", 3, 1, "comes before the first opcode"},
        {"body compressed\nstate nowhere\n", 4, 7, "TAP state"},
        {"body compressed\nsdr 8 tdi escape enddata\n", 4, 11, "only in a repeat body"},
        {"body uncompressed\nblocksize auto\nrepeat 1 { sdr 8 tdi 55 enddata endblock }", 5, 22,
         "0x55"},
        {"body compressed\nblocksize auto\nrepeat 1 { sdr 8 tdi nibble(85) 00 enddata endblock }",
         5, 29, "nibble(85)"},
        {"body compressed\nblocksize auto\nrepeat 2 { sdr 8 tdi escape enddata endblock }\n"
         "pass 1 data 00\nendfile",
         7, 1, "expected pass 2 of 2"},
        {"body compressed\nblocksize auto\nrepeat 1 { clocks 1 endblock }\npass 1 data 00\n", 6, 1,
         "no escape"},
        {"body compressed\nblocksize 5\nrepeat 1 { clocks 1 endblock }\nendfile", 5, 1,
         "blocksize at line 4 gives 5"},
        {"body compressed\nblocksize auto\nrepeat 1 {\n  repeat 1 { endblock }\n  endblock\n}", 6,
         3, "inside a repeat body"},
        {"body compressed\ntryloop 1 { tryloop 1 { endblock } endblock }", 4, 13,
         "inside a try-loop body"},
        {"body compressed\nrepeat 1 { endblock }\nendfile", 4, 1, "no BLOCKSIZE before it"},
        {"body compressed\nendfile\nclocks 1", 5, 1, "nothing after endfile"},
        {"body compressed\ntrailing 00", 4, 1, "after the endfile or endblock"},
        {"body uncompressed\nclocks 1\n", 4, 1, "ends where an opcode is expected"},
        {"body compressed\nprint \"a\\q\"", 4, 9, "unknown escape"},
        {"body compressed\nprint \"abc", 4, 7, "closing quote"},
        {"body compressed\nprint \"abc\" $", 4, 13, "unexpected character"},
        {"body compressed\nprint \"a\\x41\" $", 4, 15, "unexpected character"},
        {"body compressed\nclocks 0x800000000", 4, 8, "too large"},
        {"body compressed\nclocks 300:1", 4, 12, "does not fit in 1 byte"},
        {"body compressed\nrepeat 1 { endblock", 4, 20, "closing '}'"},
        {"body compressed\nprint count 4 \"abc\"", 4, 15, "text has 3 bytes"},
        {"body compressed\nsdr 8 tdi nibble 12 enddata", 4, 11, "repeats no pattern"},
        {"body compressed\nsdr 16 tdi stored(00 12) enddata", 4, 12, "ends early"},
        {"body compressed\nsdr 8 tdi stored(00 12 34) enddata", 4, 11, "first 2 bytes"},
        {"body compressed\nsdr 8 tdi 1 enddata", 4, 11, "two digits per byte"},
        {"body compressed\nsdr 8 tdi 12 enddata\n} ", 5, 1, "without a body"},
        {"body compressed\ntag \"____12.1\"", 4, 1, "belongs to the header"},
        {"body compressed\nsdr 8 tdo_reuse bits", 4, 17, "expected tdi, tdo"},
        {"body compressed\nsdr 8 tdi 12 $", 4, 14, "unexpected character"},
        {"body compressed\nendfile\ntrailing 00*72057594037927937", 5, 13,
         "more than a program file zokasm writes may hold (1 GiB)"},
        {"body compressed\nendfile\ntrailing 00*1073741825", 5, 13, "(1 GiB)"},
        {"body compressed\nsdr 16 tdi 00 FF*5 enddata", 4, 15, "has more than 2 bytes"},
        {"body compressed\nblocksize auto\nrepeat 1 { bytes 00*100000 }", 5, 1,
         "at most 65535 bytes"},
    };
    for (const Refused& c : cases) {
        const AsmResult r = assemble(head + c.source);
        ASSERT_TRUE(r.error) << c.source;
        EXPECT_EQ(r.error->line, c.line) << c.source << "\n" << r.error->message;
        EXPECT_EQ(r.error->column, c.column) << c.source << "\n" << r.error->message;
        EXPECT_NE(r.error->message.find(c.message), std::string::npos) << c.source << "\n"
                                                                       << r.error->message;
        EXPECT_TRUE(r.bytes.empty());
    }
    // This case stands apart because it brings its own tag statement and so cannot go behind head.
    // The column is that of the quoted tag, not of the statement.
    const AsmResult tag = assemble("tag \"____13.0\"\nbody compressed endfile");
    ASSERT_TRUE(tag.error);
    EXPECT_EQ(tag.error->line, 1u);
    EXPECT_EQ(tag.error->column, 5u);
}

TEST(Assembler, RawBytesBuildMalformedFiles) {
    // The parse-back check is off once raw bytes are used.
    const AsmResult bad_tag = assemble("integrity computed\nbytes 5F5F5F5F31332E30 F2 7F");
    // The raw bytes take the place of the tag statement here, so the assembler does not judge the
    // tag. parse_program still rejects the file, and the integrity word is computed over raw bytes
    // as over others.
    ASSERT_FALSE(bad_tag.error);
    EXPECT_TRUE(parse_program(bad_tag.bytes).error);
    EXPECT_EQ(bad_tag.bytes[1] << 8 | bad_tag.bytes[2], integrity_word(bad_tag.bytes));
    const AsmResult bad_operand =
        assemble(head + "body uncompressed sdr 8 bytes 16 enddata endfile");
    ASSERT_FALSE(bad_operand.error);
    // The tag takes offsets 0 to 7, then come F2, 12 and 08, which puts the raw 16 at offset 11,
    // where an operand of sdr is expected.
    EXPECT_EQ(parse_program(bad_operand.bytes).error->offset, 11u);
    EXPECT_TRUE(assemble("").error) << "an empty file is malformed";
}

// The complete example of the language's documentation assembles.
TEST(Assembler, DocumentedExampleAssembles) {
    std::ifstream in(ZOK_SOURCE_DIR "/docs/zasm.md");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    const std::string doc = text.str();
    // The example is found by this exact line, so changing the fence in the document fails the
    // test until both agree. The closing fence is searched for only after it, as the opening one
    // begins with the same three backticks.
    const std::string fence = "```zasm file=example.zasm\n";
    const std::size_t start = doc.find(fence);
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = doc.find("```", start + fence.size());
    const AsmResult r = assemble(doc.substr(start + fence.size(), end - start - fence.size()));
    ASSERT_FALSE(r.error) << r.error->line << ":" << r.error->column << ": " << r.error->message;
    EXPECT_FALSE(parse_program(r.bytes).error);
}

// Line numbers in sources built from parts.
unsigned lines(const std::string& text) {
    // Callers add the result to the line where a part begins to get the line of the statement
    // behind it, which needs the part to end in a newline.
    return static_cast<unsigned>(std::count(text.begin(), text.end(), '\n'));
}

// blocksize auto waits for its repeat's body with everything after it held:
// across much output, with a number that takes two bytes, and for a repeat
// in a try-loop body, the file is the one the given size makes.
TEST(Assembler, BlocksizeAutoAcrossMuchOutputIsTheGivenSize) {
    const std::string body = "repeat 2 { " + test::scans(1) + " endblock }\n";
    const std::string sources[] = {
        "blocksize auto\n" + test::scans(400) + body + "endfile",
        "blocksize auto\n" + test::scans(400) + "tryloop 1 { " + body + " endblock }\nendfile",
    };
    for (const std::string& tail : sources) {
        const Bytes automatic = body_of("body compressed\n" + tail);
        const ParseResult parsed = parse_program(assembled(head + "body compressed\n" + tail));
        ASSERT_FALSE(parsed.error) << parsed.error->reason;
        // The size the assembler chose is read back from the file: blocksize is the first
        // statement after body, hence body[0].
        const std::uint16_t size = parsed.program.body[0].numbers[0].low16();
        EXPECT_GT(size, 127) << "a number of two bytes";
        std::string given = tail;
        given.replace(0, std::string("blocksize auto").size(), "blocksize " + std::to_string(size));
        EXPECT_EQ(automatic, body_of("body compressed\n" + given));
    }
}

// What is held at once is bounded, each bound an error at the statement;
// a check error is found after the bytes before it have gone out, also
// behind a blocksize auto's number.
TEST(Assembler, LargeSourcesAndTheirErrors) {
    const std::string big = test::scans(400);  // over 100 KiB of output
    // This is 2^20 + 1 characters, one more than the bound. As hexadecimal digits they are also an
    // odd count, but the expected error is the one for the bound.
    const std::string word(std::size_t{1} << 20 | 1, 'A');
    const struct {
        const char* label;
        std::string source;  // after the tag line, so it starts on line 3
        unsigned line, column;
        const char* message;
    } cases[] = {
        {"repeat body over 65535 bytes",
         "body compressed\nblocksize auto\nrepeat 1 {\n" + big + "endblock }", 5, 1,
         "a repeat body holds at most 65535 bytes"},
        {"try-loop body over 65535 bytes", "body compressed\n  tryloop 1 {\n" + big + "endblock }",
         4, 3, "a try-loop body holds at most 65535 bytes"},
        {"blocksize auto more than 1 MiB before its repeat",
         "body compressed\nclocks 1 blocksize auto\n" + test::scans(4500) + "repeat 1 { endblock }",
         4, 10, "within 1 MiB"},
        {"a word of more than 1 MiB", "body compressed\nendfile\ntrailing " + word, 5, 10,
         "a word of more than 1 MiB"},
        {"a string of more than 1 MiB", "body compressed\nprint \"" + word + "\"", 4, 7,
         "a string of more than 1 MiB"},
        {"stored(...) far longer than its operand",
         "body compressed\nsdr 8 tdi stored(00 12" + std::string(300000, ' ') + "34 " +
             std::string(100000, '5') + ") enddata",
         4, 11, "it decodes from the first 2 bytes"},
        {"check error after much output",
         "body compressed\n" + big + "repeat 1 {\n    endblock\n}\nendfile", 4 + lines(big), 1,
         "malformed at offset 0x"},
        // Every opcode up to the repeat moves when the number goes in;
        // the fault's offset is the first NOP05's.
        {"check error between a blocksize auto and its repeat",
         "body compressed\nblocksize auto\n" + big +
             "tryloop 1 { clocks 1 }\nnop05\nnop05\nnop05\nrepeat 1 { endblock }\nendfile",
         6 + lines(big), 1, "the try-loop body ends where an opcode is expected"},
    };
    for (const auto& c : cases) {
        const AsmResult r = assemble(head + c.source);
        ASSERT_TRUE(r.error) << c.label;
        EXPECT_EQ(r.error->line, c.line) << c.label << "\n" << r.error->message;
        EXPECT_EQ(r.error->column, c.column) << c.label << "\n" << r.error->message;
        EXPECT_NE(r.error->message.find(c.message), std::string::npos) << c.label << "\n"
                                                                       << r.error->message;
    }
}

// From a regular file or a pipe, to a file: the bytes in memory, or the
// same error; the output gets nothing unless the file is checked.
// The output is bounded as a whole, not only run by run: the statement
// whose bytes pass the bound is named (here with the bound lowered to 4 KiB).
TEST(Assembler, OutputBeyondTheBoundIsAnErrorAtItsStatement) {
    const std::string source = head +
                               "body compressed\nendfile\ntrailing 00*3000\n"
                               "trailing 01 02\ntrailing 03*2000 04\n";
    const AsmResult within = assemble(source, 8192);
    ASSERT_FALSE(within.error) << within.error->message;
    const AsmResult r = assemble(source, 4096);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->line, 7u);
    EXPECT_EQ(r.error->column, 1u);
    EXPECT_EQ(r.error->message,
              "the program file would hold more than 4096 bytes, the most "
              "zokasm writes");
    EXPECT_TRUE(r.bytes.empty());
}

TEST(AssembleFile, FromAFileOrAPipeTheOutputOnlyWhenChecked) {
    const std::string big = test::scans(400);
    std::string runs;
    for (int i = 0; i < 3000; ++i) {
        // Each operand must come to the 128 bytes of 1024 bits: first + 1 + 7 + 1 + (119 - first).
        // As first goes from 10 to 59, the second count drops from three digits to two, so
        // statements of 53 and 52 characters keep shifting against blocks of a fixed length.
        const int first = 10 + i % 50;
        runs += "sdr 1024 tdi oneruns FF*" + std::to_string(first) + " 01 02*7 03 FF*" +
                std::to_string(119 - first) + " enddata\n";
    }
    const struct {
        const char* label;
        std::string source;
    } cases[] = {
        {"well formed", head + "body compressed\n" + big + "endfile\ntrailing 00*9"},
        {"check error behind a blocksize auto's number",
         head + "body compressed\nblocksize auto\n" + big + "repeat 1 {\n    endfile\n}\nendfile"},
        {"statement error", head + "body compressed\n" + big + "state nowhere"},
        {"runs across blocks", head + "body compressed\n" + runs + "endfile"},
    };
    zok::test::TempDir dir;
    for (const auto& c : cases) {
        const AsmResult expected = assemble(c.source);
        for (const bool pipe : {false, true}) {
            const std::string label = std::string(c.label) + (pipe ? ", from a pipe" : ", a file");
            std::unique_ptr<test::PipeFeed> feed;
            std::FILE* in = nullptr;
            if (pipe) {
                feed = std::make_unique<test::PipeFeed>(c.source);
                in = feed->file();
            } else {
                in = std::fopen(dir.write("in.zasm", c.source).c_str(), "rb");
            }
            // Opened for reading as well, since the test reads the output back through the same
            // stream before closing it.
            std::FILE* out = std::fopen((dir / "out.zok").c_str(), "w+b");
            ASSERT_TRUE(in != nullptr && out != nullptr) << label;
            const AsmOutcome got = assemble_file(in, out);
            const std::string written = test::contents(out);
            std::fclose(out);
            // The pipe's stream came from feed and is not closed here; only the file opened in
            // this loop is.
            if (!pipe) std::fclose(in);
            EXPECT_EQ(got.read_errno | got.scratch_errno | got.write_errno, 0) << label;
            ASSERT_EQ(got.error.has_value(), expected.error.has_value()) << label;
            if (expected.error) {
                EXPECT_EQ(got.error->line, expected.error->line) << label;
                EXPECT_EQ(got.error->column, expected.error->column) << label;
                EXPECT_EQ(got.error->message, expected.error->message) << label;
                EXPECT_TRUE(written.empty()) << label;
            } else {
                EXPECT_EQ(written, std::string(expected.bytes.begin(), expected.bytes.end()))
                    << label;
            }
        }
    }
}

TEST(AssembleFile, AnOutputThatCannotBeWrittenIsAnError) {
    zok::test::TempDir dir;
    std::FILE* full = test::full_device(dir);
    // A null stream means there is no such device to write to, so the test is skipped rather than
    // failed.
    if (full == nullptr) GTEST_SKIP() << "no device nodes here";
    std::FILE* in = std::fopen(
        dir.write("in.zasm", head + "body compressed\n" + test::scans(400) + "endfile").c_str(),
        "rb");
    ASSERT_NE(in, nullptr);
    const AsmOutcome got = assemble_file(in, full);
    std::fclose(in);
    std::fclose(full);
    // The source is well formed, so error stays empty and the failure shows only in write_errno.
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.write_errno, ENOSPC);
}

}  // namespace
}  // namespace zok::format

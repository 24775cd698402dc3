// SPDX-License-Identifier: Apache-2.0
// The parser: where it finds a file malformed and why, and the structure it
// builds for repeat blocks, try-loops and FILE_ESCAPE data.
#include "zokformat/parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/opcodes.h"
#include "program_generator.h"
#include "zokformat/writer.h"

namespace zok::format {
namespace {

// A file without the integrity marker: tag, leading byte, body.
Bytes file_of(std::uint8_t leading, const Bytes& body) {
    // Eight characters, written without a terminator or separator. The offset constant body_at
    // counts on this length.
    const std::string tag = "____12.1";
    Bytes file(tag.begin(), tag.end());
    file.push_back(leading);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Eight tag bytes and one leading byte. The tests add an index into their body bytes to it, so
// body_at + 3 is the fourth byte of the body.
constexpr std::size_t body_at = 9;  // offset of the first opcode in file_of

// The file must fail at exactly this offset, while the reason need only contain the given text, so
// wording around it may change without touching the table.
struct Malformed {
    const char* name;
    Bytes file;
    // Counted from the start of the file, not of the body. For a file that is cut short it equals
    // the file's size, the place where the next byte was wanted.
    std::size_t offset;
    const char* reason;  // a part of the reason
};

// A number spends its fifth byte at body_at + 5 after an opcode at body_at; with bit 7 set there
// it would need a sixth, so the fault is that byte and not the end of the number. In the repeat
// body 1B 59, CLOCKS takes the 59 as its count, so the body ends at body_at + 7 with no ENDBLOCK
// read, although its last byte has that value.
TEST(Parser, MalformedFilesStopAtTheFirstByteThatCannotBeValid) {
    // A whole tag and nothing behind it. Parsing gets past all eight bytes and fails at offset 8,
    // where the leading byte should be.
    const Bytes tag = {'_', '_', '_', '_', '1', '2', '.', '1'};
    const Malformed cases[] = {
        {"empty file", {}, 0, "ends inside the version tag"},
        {"marker alone", {0x65}, 1, "integrity word"},
        {"unknown tag", {'_', '_', '_', '_', '1', '3', '.', '0', 0xF2, 0x7F}, 5, "version tag"},
        {"tag cut short", {0x65, 0, 0, '_', '_'}, 5, "ends inside the version tag"},
        {"no leading byte", tag, 8, "before the leading body byte"},
        {"bad leading byte", file_of(0xF3, {0x7F}), 8, "neither COMPRESSED"},
        {"no ENDFILE", file_of(0xF2, {0x05}), body_at + 1, "where an opcode is expected"},
        {"bit 7 set", file_of(0xF2, {0x80}), body_at, "bit 7"},
        {"operand code as opcode", file_of(0xF2, {0x13, 0x7F}), body_at, "TDI operand code"},
        {"byte not in the table", file_of(0xF2, {0x01, 0x7F}), body_at, "no opcode"},
        {"TAP state 7", file_of(0xF2, {0x10, 0x07, 0x7F}), body_at + 1, "TAP states"},
        {"ENDDR state 9", file_of(0xF2, {0x02, 0x09, 0x7F}), body_at + 1, "TAP states"},
        {"number of six bytes", file_of(0xF2, {0x1B, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x7F}),
         body_at + 5, "fifth byte"},
        {"number cut by the end", file_of(0xF2, {0x1B, 0x80}), body_at + 2, "ends inside"},
        {"BLOCKSIZE sub-code", file_of(0xF2, {0x32, 0x61, 0x01, 0x7F}), body_at + 1, "sub-code"},
        {"REPEAT without BLOCKSIZE", file_of(0xF2, {0x33, 0x01, 0x59, 0x7F}), body_at,
         "no BLOCKSIZE"},
        {"empty repeat body", file_of(0xF2, {0x32, 0x60, 0x00, 0x33, 0x01, 0x7F}), body_at + 3,
         "empty"},
        {"repeat body ends with ENDFILE", file_of(0xF2, {0x32, 0x60, 0x01, 0x33, 0x01, 0x7F, 0x7F}),
         body_at + 5, "does not end with ENDBLOCK"},
        {"repeat body runs past its end",
         file_of(0xF2, {0x32, 0x60, 0x02, 0x33, 0x01, 0x1B, 0x59, 0x7F}), body_at + 7,
         "the repeat body ends where an opcode is expected"},
        {"REPEAT in a repeat body",
         file_of(0xF2, {0x32, 0x60, 0x03, 0x33, 0x01, 0x33, 0x00, 0x59, 0x7F}), body_at + 5,
         "REPEAT while a repeat block runs"},
        {"BLOCKSIZE in a repeat body",
         file_of(0xF2, {0x32, 0x60, 0x04, 0x33, 0x01, 0x32, 0x60, 0x01, 0x59, 0x7F}), body_at + 5,
         "BLOCKSIZE while a repeat block runs"},
        {"BLOCKSIZE in a try-loop in a repeat body",
         file_of(0xF2, {0x32, 0x60, 0x08, 0x33, 0x01, 0x66, 0x01, 0x04, 0x32, 0x60, 0x01, 0x59,
                        0x59, 0x7F}),
         body_at + 8, "BLOCKSIZE while a repeat block runs"},
        {"TRYLOOP in a try-loop", file_of(0xF2, {0x66, 0x01, 0x04, 0x66, 0x01, 0x00, 0x59, 0x7F}),
         body_at + 3, "TRYLOOP while a try-loop runs"},
        {"try-loop body without ENDBLOCK", file_of(0xF2, {0x66, 0x02, 0x01, 0x05, 0x7F}),
         body_at + 4, "try-loop body ends where an opcode is expected"},
        {"try-loop body past the file", file_of(0xF2, {0x66, 0x01, 0x09, 0x59}), body_at + 4,
         "ends inside the try-loop body"},
        {"header pattern without ENDDATA", file_of(0xF2, {0x06, 0x08, 0x13, 0xAA, 0x13, 0x7F}),
         body_at + 4, "not ENDDATA"},
        {"header pattern plain also when compressed",
         file_of(0xF1, {0x08, 0x08, 0x13, 0x00, 0xAA, 0x70, 0x7F}), body_at + 4, "not ENDDATA"},
        {"operand code 0x16 in a scan", file_of(0xF2, {0x12, 0x08, 0x13, 0xAA, 0x16, 0x70, 0x7F}),
         body_at + 4, "operand list of SDR"},
        {"scan data cut by the end", file_of(0xF2, {0x12, 0x20, 0x13, 0xAA}), body_at + 4,
         "ends inside the TDI of SDR"},
        {"run count of six bytes",
         file_of(0xF1, {0x12, 0x08, 0x13, 0x01, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x70, 0x7F}),
         body_at + 9, "fifth byte"},
        {"PRINT text past the end", file_of(0xF2, {0x63, 0x05, 'a', 'b'}), body_at + 4,
         "ends inside the PRINT text"},
        {"FILE_ESCAPE data missing",
         file_of(0xF1,
                 {0x32, 0x60, 0x06, 0x33, 0x02, 0x12, 0x08, 0x13, 0x55, 0x70, 0x59, 0x00, 0xAA}),
         body_at + 13, "FILE_ESCAPE data of pass 2"},
    };
    for (const Malformed& c : cases) {
        const ParseResult r = parse_program(c.file);
        // Must be an ASSERT, because the checks below read through error. It ends the whole test,
        // so cases after one that parses are not tried.
        ASSERT_TRUE(r.error) << c.name;
        EXPECT_EQ(r.error->offset, c.offset) << c.name << ": " << r.error->reason;
        EXPECT_NE(r.error->reason.find(c.reason), std::string::npos)
            << c.name << ": " << r.error->reason;
    }
}

TEST(Parser, KeepsWhatWasReadBeforeTheFault) {
    // Two complete opcodes, then an SDR whose operand list breaks.
    const Bytes file =
        file_of(0xF2, {0x1B, 0x05, 0x10, 0x01, 0x12, 0x08, 0x13, 0xAA, 0x14, 0xBB, 0x99, 0x7F});
    // The 0x99 stands where another operand code or ENDDATA is expected, after a complete TDI and
    // a complete TDO.
    const ParseResult r = parse_program(file);
    ASSERT_TRUE(r.error);
    // CLOCKS, STATE and the broken SDR. The unfinished scan stays in the body, marked as not
    // complete, instead of being dropped.
    ASSERT_EQ(r.program.body.size(), 3u);
    EXPECT_TRUE(r.program.body[0].complete);
    const Op& sdr = r.program.body[2];
    EXPECT_FALSE(sdr.complete);
    // TDI and TDO were read whole before the fault, so both are kept with their data. No entry
    // stands for the missing ENDDATA.
    ASSERT_EQ(sdr.operands.size(), 2u);
    EXPECT_EQ(sdr.operands[1].field.data, Bytes{0xBB});
}

// BLOCKSIZE 6, REPEAT 3 { SDR 32 TDI <escape> ENDDATA ENDBLOCK } in a
// compressed body, then three portions, ENDFILE.
TEST(Parser, FileEscapeDataIsReadPassByPassAfterTheBody) {
    // The first five bytes are BLOCKSIZE and REPEAT and the next six are the repeat body, so the
    // first portion starts at body index 11. Its bytes 01 00 03 mean zero runs, one 00 and three
    // further copies, four bytes in all, which fills the 32 bits of the scan.
    const Bytes body = {0x32, 0x60, 0x06, 0x33, 0x03, 0x12, 0x20, 0x13, 0x55, 0x70, 0x59, 0x01,
                        0x00, 0x03,                    // pass 1: zero runs, 00 00 00 00
                        0x00, 0x11, 0x22, 0x33, 0x44,  // pass 2: plain
                        0x55, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56,
                        0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE,
                        0xF0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56,
                        0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56,  // pass 3: 85 nibbles
                        0x7F};
    const Bytes file = file_of(0xF1, body);
    const ParseResult r = parse_program(file);
    ASSERT_FALSE(r.error) << r.error->reason;
    // Index 0 holds BLOCKSIZE, which is an opcode of its own ahead of the REPEAT.
    const Op& repeat = r.program.body[1];
    ASSERT_EQ(repeat.code, REPEAT);
    // In the body the 0x55 stands where the encoding byte would be and marks the operand as
    // escaped. The data itself sits in the passes, one portion for each escaped place.
    ASSERT_TRUE(repeat.body[0].operands[0].field.escaped);
    ASSERT_EQ(repeat.passes.size(), 3u);
    EXPECT_EQ(repeat.passes[0].portions[0].field.data, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(repeat.passes[0].portions[0].offset, body_at + 11);
    EXPECT_EQ(repeat.passes[1].portions[0].field.data, (Bytes{0x11, 0x22, 0x33, 0x44}));
    // Under the block the escape is spent: 0x55 is the 85-nibble pattern.
    EXPECT_EQ(repeat.passes[2].portions[0].field.choice, (EncodingChoice{Encoding::nibble, 85}));
    EXPECT_EQ(repeat.passes[2].portions[0].field.data, (Bytes{0, 0, 0, 0}))
        << "a pattern longer than the data is read and leaves it 0";
    // One encoding byte and 43 bytes for 85 nibbles, the last low nibble unused. All are consumed
    // although the scan needs only 8 nibbles; otherwise the ENDFILE behind them would be looked
    // for in the middle of the pattern.
    EXPECT_EQ(repeat.passes[2].portions[0].field.stored.size(), 44u);
    EXPECT_EQ(r.program.body.back().code, ENDFILE);
    // Writing the parsed program gives the same bytes back, so the encoding of each portion is
    // kept as it was stored and not chosen anew.
    EXPECT_EQ(write_program(r.program), file);
}

TEST(Parser, PlainFileEscapeTakesTheRestOfTheOperandFromItsByte) {
    // SDR 32 with TDI 12 34 <55> in the body; each pass gives the last two bytes.
    const Bytes body = {0x32, 0x60, 0x08, 0x33, 0x02, 0x12, 0x20, 0x13, 0x12,
                        0x34, 0x55, 0x70, 0x59, 0x56, 0x78, 0x55, 0x9A, 0x7F};
    // The repeat body is 8 bytes long, from the SDR to ENDBLOCK. The scan needs 4 bytes and has 2
    // before the escape, so each of the two passes takes 4 - 2 = 2 bytes from behind the body.
    const ParseResult r = parse_program(file_of(0xF2, body));
    ASSERT_FALSE(r.error) << r.error->reason;
    const Op& repeat = r.program.body[1];
    // The body keeps only the bytes in front of the escape. They are shared by all passes, and the
    // escape byte is not part of the data.
    EXPECT_EQ(repeat.body[0].operands[0].field.data, (Bytes{0x12, 0x34}));
    EXPECT_EQ(repeat.passes[0].portions[0].field.data, (Bytes{0x56, 0x78}));
    EXPECT_EQ(repeat.passes[1].portions[0].field.data, (Bytes{0x55, 0x9A}))
        << "a second 0x55 in the same operand is data";
}

TEST(Parser, RepeatInATryLoopTakesItsEscapedDataFromTheTryLoopBody) {
    // TRYLOOP 2, body: BLOCKSIZE 5, REPEAT 1 { SDR 8 TDI <55> ENDDATA ENDBLOCK }, A5, ENDBLOCK.
    const Bytes body = {0x66, 0x02, 0x0D, 0x32, 0x60, 0x06, 0x33, 0x01, 0x12,
                        0x08, 0x13, 0x55, 0x70, 0x59, 0xA5, 0x59, 0x7F};
    // The try-loop's size of 0x0D counts five bytes of BLOCKSIZE and REPEAT, the six of the repeat
    // body, the portion A5 and the closing ENDBLOCK, 13 in all. The portion therefore has to be
    // taken from inside the try-loop body, not from behind it.
    const ParseResult r = parse_program(file_of(0xF2, body));
    ASSERT_FALSE(r.error) << r.error->reason;
    const Op& tryloop = r.program.body[0];
    // BLOCKSIZE, REPEAT and ENDBLOCK. The A5 is no entry of its own, because it belongs to the
    // pass of the REPEAT.
    ASSERT_EQ(tryloop.body.size(), 3u);
    const Op& repeat = tryloop.body[1];
    ASSERT_EQ(repeat.passes.size(), 1u);
    EXPECT_EQ(repeat.passes[0].portions[0].offset, body_at + 14);
    EXPECT_EQ(repeat.passes[0].portions[0].field.data, Bytes{0xA5});
    // The try-loop's own ENDBLOCK is still found after the portion, which shows that exactly one
    // byte was taken as data.
    EXPECT_EQ(tryloop.body[2].code, ENDBLOCK);
}

TEST(Parser, NoFileEscapeInATryLoopInsideARepeatBody) {
    // BLOCKSIZE 10, REPEAT 1 { TRYLOOP 1 { SDR 8 TDI 55 ENDDATA ENDBLOCK } ENDBLOCK }:
    // the SDR in the try-loop body holds 0x55 as its plain data byte.
    const Bytes fixed = {0x32, 0x60, 0x0A, 0x33, 0x01, 0x66, 0x01, 0x06,
                         0x12, 0x08, 0x13, 0x55, 0x70, 0x59, 0x59, 0x7F};
    const ParseResult ok = parse_program(file_of(0xF2, fixed));
    ASSERT_FALSE(ok.error) << ok.error->reason;
    // The path runs from REPEAT at index 1, behind its BLOCKSIZE, to the TRYLOOP in its body, the
    // SDR in that and the scan's TDI.
    const DataField& tdi = ok.program.body[1].body[0].body[0].operands[0].field;
    EXPECT_FALSE(tdi.escaped);
    EXPECT_EQ(tdi.data, Bytes{0x55});
    // With no escaped place there are no passes to keep, even though REPEAT runs once. Had the
    // 0x55 counted as an escape, the ENDFILE right behind the body would have been taken as its
    // data.
    EXPECT_TRUE(ok.program.body[1].passes.empty());
}

TEST(Parser, BodiesThatNeverRunAreKeptAsBytesWhenTheyAreNoOpcodes) {
    // The repeat body ends with ENDBLOCK as it must, while the try-loop body of 99 13 has none and
    // is accepted: a try-loop that never runs has no rule for its last byte.
    const struct {
        const char* name;
        Bytes body;
    } cases[] = {
        {"REPEAT 0", {0x32, 0x60, 0x03, 0x33, 0x00, 0x99, 0x13, 0x59, 0x7F}},
        {"TRYLOOP 0", {0x66, 0x00, 0x02, 0x99, 0x13, 0x7F}},
    };
    for (const auto& c : cases) {
        const Bytes file = file_of(0xF2, c.body);
        const ParseResult r = parse_program(file);
        ASSERT_FALSE(r.error) << c.name << ": " << r.error->reason;
        // A case that starts with BLOCKSIZE has its REPEAT at index 1; the try-loop stands first
        // in its file.
        const Op& construct = r.program.body[c.body[0] == 0x32 ? 1 : 0];
        EXPECT_TRUE(construct.body_raw) << c.name;
        EXPECT_FALSE(construct.body_raw_reason.empty()) << c.name;
        // Bytes that are no opcodes have to come out of the writer unchanged, as there is no other
        // form they could be written from.
        EXPECT_EQ(write_program(r.program), file) << c.name;
    }
    // A repeat body that never runs must still end with ENDBLOCK.
    EXPECT_TRUE(
        parse_program(file_of(0xF2, {0x32, 0x60, 0x02, 0x33, 0x00, 0x99, 0x13, 0x7F})).error);
}

TEST(Parser, BytesAfterTheEndOfABodyOrTheFileAreKept) {
    // TRYLOOP 1 { CLOCKS 1, ENDBLOCK, AA BB }, ENDBLOCK ends the file, then CC.
    const Bytes file = file_of(0xF2, {0x66, 0x01, 0x05, 0x1B, 0x01, 0x59, 0xAA, 0xBB, 0x59, 0xCC});
    const ParseResult r = parse_program(file);
    ASSERT_FALSE(r.error) << r.error->reason;
    // The body is 5 bytes long and its ENDBLOCK is the third, so two bytes are left. They belong
    // to the try-loop and not to the opcodes after it.
    EXPECT_EQ(r.program.body[0].body_rest, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(r.program.trailing, Bytes{0xCC});
    // The try-loop takes 3 bytes and its body 5, the ENDBLOCK that ends the file is at index 8,
    // and the first byte after it is at 9.
    EXPECT_EQ(r.trailing_offset, body_at + 9);
}

TEST(Parser, ReportsTheStoredAndComputedIntegrityWord) {
    // The marker and two bytes of room for the integrity word, which seal() fills in once the rest
    // of the file is in place.
    Bytes file = {0x65, 0x00, 0x00};
    const Bytes rest = file_of(0xF2, {0x7F});
    file.insert(file.end(), rest.begin(), rest.end());
    seal(file);
    ParseResult r = parse_program(file);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.program.header.word, r.computed_word);
    // Without this, a word left at 0 by seal() and a computed word of 0 would agree and prove
    // nothing.
    EXPECT_NE(r.computed_word, 0);
    file.back() = 0x59;  // ENDBLOCK ends the body too; the word no longer fits
    r = parse_program(file);
    ASSERT_FALSE(r.error);
    // A word that does not fit is not a parse error: the file is read to its end, and the caller
    // has to compare the two values.
    EXPECT_NE(r.program.header.word, r.computed_word);
}

// Every offset the parser hands out, in order.
class OffsetRecorder final : public ParseHandler {
  public:
    // Each callback appends its offsets in the order of the calls, so two runs over the same bytes
    // fill seen alike and can be compared index by index.
    void op(const Op& op, int) override { seen.push_back(op.offset); }
    void scan_begin(const Op& scan, int) override { seen.push_back(scan.offset); }
    void scan_operand(const ScanOperand& operand, int) override { seen.push_back(operand.offset); }
    // A construct hands out two offsets, its opcode's and that of the first byte of its body, and
    // both have to be whole.
    void body_begin(const Op& construct, int) override {
        seen.push_back(construct.offset);
        seen.push_back(construct.body_offset);
    }
    void body_rest(const Op&, std::span<const std::uint8_t>, FileOffset offset, int) override {
        seen.push_back(offset);
    }
    // The portion's own place lies behind the body while the site points back to the opcode that
    // holds the escape, so both are recorded.
    void portion(const Portion& portion, const EscapeSite& site, int) override {
        seen.push_back(portion.offset);
        seen.push_back(site.op_offset);
    }
    void trailing(std::span<const std::uint8_t>, FileOffset offset) override {
        seen.push_back(offset);
    }

    std::vector<FileOffset> seen;
};

// A file read from past 4 GiB (as a 32-bit build reads the end of a large
// file) gives every offset, and the error's, that much further on: none is
// cut to 32 bits or taken from the start of the block in memory.
TEST(Parser, OffsetsPastFourGiBAreWhole) {
    // The added 7 keeps the low 32 bits from matching a count from zero. Offset 9 becomes
    // 4294967312, and cut to 32 bits that is 16, which fits neither run; with 4 GiB alone it would
    // be 9 again.
    constexpr FileOffset base = (FileOffset{1} << 32) + 7;
    test::ProgramGenerator generator(32);
    std::mt19937 rng(64);
    for (int i = 0; i < 300; ++i) {
        Bytes file = generator.file();
        // Every second file gets one byte replaced at random, to reach offsets in errors and
        // unfinished opcodes as well. The file may still parse, so the test compares the two runs
        // and does not expect a fault. A generated file holds at least tag, leading byte and end,
        // so the size is never 0 here.
        if (i % 2 == 1) file[rng() % file.size()] = static_cast<std::uint8_t>(rng());
        OffsetRecorder near, far;
        ByteInput from_zero(file);
        ByteInput from_base(file, base);
        const ParseSummary a = parse_stream(from_zero, near);
        const ParseSummary b = parse_stream(from_base, far);
        // Ends the test when the counts differ, since the loop below uses one index for both
        // vectors.
        ASSERT_EQ(near.seen.size(), far.seen.size()) << "file " << i;
        for (std::size_t k = 0; k < near.seen.size(); ++k)
            ASSERT_EQ(far.seen[k], near.seen[k] + base) << "file " << i << ", offset " << k;
        // Has to hold before the error offsets are compared, because that check reads b.error on
        // the strength of a.error alone.
        ASSERT_EQ(a.error.has_value(), b.error.has_value()) << "file " << i;
        if (a.error) {
            EXPECT_EQ(b.error->offset, a.error->offset + base) << a.error->reason;
        }
        // The size, too, is a position counted from the base: it is where the input ends, not how
        // many bytes were given.
        EXPECT_EQ(b.size, a.size + base);
        if (!a.error) {
            EXPECT_EQ(b.trailing_offset, a.trailing_offset + base);
        }
        ASSERT_EQ(a.incomplete.size(), b.incomplete.size());
        for (std::size_t k = 0; k < a.incomplete.size(); ++k)
            EXPECT_EQ(b.incomplete[k], a.incomplete[k] + base);
    }
}

}  // namespace
}  // namespace zok::format

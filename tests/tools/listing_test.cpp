// SPDX-License-Identifier: Apache-2.0
// zokdump's listing, pinned whole: the form of every kind of line, the
// columns of the comments, where data wraps, and what a malformed file's
// listing holds before the fault. Then the listing of a file read from a
// pipe, and an output that cannot be written.
#include "zokdump/listing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "io_fixtures.h"
#include "zokasm/assembler.h"
#include "zokformat/parser.h"
#include "zokformat/table.h"

namespace zok::format {
namespace {

// Each case is assembled from source, listed under name and compared with listing as one whole
// string, so a single changed space or column fails it. No file called name is opened; it only
// labels the bytes.
struct Pinned {
    // Also printed in the first line of the listing, so renaming a case means changing that line
    // of its expected text.
    const char* name;
    const char* source;   // zokasm's input that makes the file
    const char* listing;  // zokdump's listing of it
};

// The first case is a complete file: its trailing part starts at 0x0094, which is 148, and 148 +
// 73 gives the 221 bytes of the heading. The second breaks inside nested blocks: 11 bytes up to
// and including clocks, then 16 raw ones, of which the bad 0x16 is the 13th, at 11 + 12 = 23. In
// these raw strings a backslash and n stay two characters, and a closing parenthesis right before
// a double quote would end the text early. The pipe test takes its fault from index 1, so the
// order matters.
const Pinned pinned[] = {
    {"a.zok", R"(integrity computed
tag "____12.1"
body compressed
print "pin\n"
frequency 0x100000000:5
delay 0x8005
clocks 70000
setflags 0x0202
shl -2
retrymode 7
hir 8 FF
hdr 12 code 0x14 12 30
tir 0
sdr 96
    tdi 00*12
    tdo stored(01 00 8B 00)
    mask bitmap(0x00) 00 00 80 00 00 00 00 00 00 00 01 00
    tdo_reuse
    rmask nibble(3) 12 31 23 12 31 23 12 31 23 12 31 23
enddata
sdr 1024 tdi 0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF enddata
blocksize auto
repeat 2 {
    sdr 16 tdi escape tdo 00 00 enddata
    hdr 24 11 escape
    tryloop 0 { bytes 13 99 }
    endblock
}
pass 1 data 01 02 data 03 04
pass 2 data zeroruns 00 00 data 55 66
tryloop 3 size 11:2 {
    state drpause
    diffpairs (1 2) (3 4)
    endblock
    trailing 0A 0B
}
comment count 2:2 "hi"
ucodecheck
endfile
trailing 00*40 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21
)",
     R"(# zokdump of a.zok: 221 bytes
# data: hex bytes in stored order, byte 0 first, its bit 7 shifted first
integrity computed                          # 0x0000: marker 0x65, word 0x4848 stored, 0x4848 computed
tag "____12.1"                              # 0x0003
body compressed                             # 0x000B: leading byte 0xF1, scan data with an encoding byte
print "pin\n"                               # 0x000C
frequency 4294967296                        # 0x0012: 0 Hz (bits above 31 dropped)
delay 0x8005                                # 0x0018: 5 ms
clocks 70000                                # 0x001C: 4464 TCK cycles; low 16 bits: 4464
setflags 0x0202                             # 0x0020: cascade: scans stay in the shift state, USERCODE check
shl -2                                      # 0x0023: the next TDI moves by -2 x pass index
retrymode 7                                 # 0x0025: not 1 to 3, no effect
hir 8 FF                                    # 0x0027: 8-bit header before IR data
hdr 12 code 0x14 12 30                      # 0x002C: 12-bit header before DR data
tir 0                                       # 0x0032: no trailer
sdr 96                                      # 0x0034: 96 bits in 12 bytes
    tdi zeroruns 00*12                      # 0x0036: shifted in; 3 bytes stored
    tdo stored( 01 00 8B 00 )               # 0x003A: expected out; zeroruns data 00*12
    mask bitmap(0x00) 00 00 80 00*7 01 00   # 0x003F: which bits of TDO to compare; 6 bytes stored
    tdo_reuse                               # 0x0046: compare with the last DR scan's TDI
    rmask nibble(3) 12 31 23 12 31 23 12 31 23 12 31 23  # 0x0047: which captured bits to replace; 3 bytes stored
enddata                                     # 0x004B
sdr 1024                                    # 0x004C: 1024 bits in 128 bytes
    tdi nibble(16)                          # 0x004F: shifted in; 9 bytes stored
        01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF
        01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF
        01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF
        01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF
        01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF
        01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF
        01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF
        01 23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF
enddata                                     # 0x0059
blocksize 21                                # 0x005A: the repeat body size in bytes
repeat 2 {                                  # 0x005D: 2 passes, body 0x005F to 0x0073, 21 bytes
    sdr 16                                  # 0x005F: 16 bits in 2 bytes
        tdi escape                          # 0x0061: shifted in; FILE_ESCAPE: data per pass after the body
        tdo plain 00 00                     # 0x0063: expected out
    enddata                                 # 0x0067
    hdr 24 11 escape                        # 0x0068: 24-bit header before DR data; FILE_ESCAPE: data per pass after the body
    tryloop 0 {                             # 0x006E: 0 tries, body 0x0071 to 0x0072, 2 bytes
        bytes 13 99                         # never runs; not valid opcodes: byte 0x13 (the TDI operand code) is no opcode
    }
    endblock                                # 0x0073: end of the body
}
pass 1                                      # FILE_ESCAPE data of pass 1 of 2
    data plain 01 02                        # 0x0074: TDI of SDR at 0x005F
    data 03 04                              # 0x0077: HDR pattern at 0x0068, after its first 1 byte
pass 2                                      # FILE_ESCAPE data of pass 2 of 2
    data zeroruns 00 00                     # 0x0079: TDI of SDR at 0x005F
    data 55 66                              # 0x007C: HDR pattern at 0x0068, after its first 1 byte
tryloop 3 size 11:2 {                       # 0x007E: 3 tries, body 0x0082 to 0x008C, 11 bytes
    state drpause                           # 0x0082
    diffpairs (1 2) (3 4)                   # 0x0084
    endblock                                # 0x008A: end of the body
    trailing 0A 0B                          # 0x008B: 2 bytes after the body's end, never read
}
comment count 2:2 "hi"                      # 0x008D
ucodecheck                                  # 0x0092: the next compare tests a USERCODE
endfile                                     # 0x0093: end of the body
trailing                                    # 0x0094: 73 bytes after the end, never read
    00*40 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F
    10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F
    20 21
)"},
    {"m.zok", R"(tag "____12.1"
body uncompressed
clocks 3
bytes 66 01 0C 32 60 06 33 01 12 08 13 A5 16 59 59 7F
)",
     R"(# zokdump of m.zok: 27 bytes
# data: hex bytes in stored order, byte 0 first, its bit 7 shifted first
integrity none                              # no integrity marker: the file starts with its tag
tag "____12.1"                              # 0x0000
body uncompressed                           # 0x0008: leading byte 0xF2, plain scan data
clocks 3                                    # 0x0009: 3 TCK cycles
tryloop 1 {                                 # 0x000B: 1 try; incomplete
    blocksize 6                             # 0x000E: the repeat body size in bytes
    repeat 1 {                              # 0x0011: 1 pass; incomplete
        sdr 8                               # 0x0013: 8 bits in 1 byte; incomplete
            tdi A5                          # 0x0015: shifted in
    }
}
# malformed at offset 0x0017 (23): byte 0x16 in the operand list of SDR is none of TDI TDO MASK TDO_REUSE RMASK ENDDATA
)"},
};

// A source that does not assemble leaves the test at once, as there would be nothing to list. A
// listing that differs is only an EXPECT, so the next case is still compared.
TEST(Listing, PinnedListingsStayByteForByte) {
    for (const Pinned& p : pinned) {
        const AsmResult file = assemble(p.source);
        // The message is evaluated only when the assertion fails, that is when error holds a
        // value, so reading through it is valid here.
        ASSERT_FALSE(file.error) << p.name << ": " << file.error->message;
        EXPECT_EQ(list_program(file.bytes, p.name), p.listing) << p.name;
    }
}

// Offsets, words and numbers are written in hex with at least the digits
// asked for, more where the value needs them, odd counts included.
TEST(Listing, HexNumbersHaveTheWidthAskedOrTheirOwn) {
    // The rows with 0 and 20 digits are the limits: zero digits asked still prints one, and 20
    // asked prints 16, the full width of a 64-bit value. 0x1F811 with 4 asked keeps its own five
    // digits.
    const struct {
        std::uint64_t value;
        int digits;
        const char* text;
    } cases[] = {
        {0, 1, "0x0"},
        {0, 0, "0x0"},
        {0x49, 4, "0x0049"},
        {0xABC, 2, "0xABC"},
        {0x1F811, 4, "0x1F811"},
        {0x123456789, 8, "0x123456789"},
        {0xFFFFFFFFFFFFFFFF, 4, "0xFFFFFFFFFFFFFFFF"},
        {0x5, 20, "0x0000000000000005"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(c.value, c.digits), c.text) << c.value << " in " << c.digits;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one. After a failure the caller goes on with whatever bytes the result
// holds.
Bytes assembled(const std::string& source) {
    const AsmResult r = assemble(source);
    EXPECT_FALSE(r.error) << r.error->line << ":" << r.error->column << ": " << r.error->message;
    return r.bytes;
}

// The size and the computed word head the listing, so zokdump reads its
// input twice: a regular file in place, a pipe from a scratch copy made in
// the first reading. Either way the listing is the one of the bytes, also
// for inputs of many blocks, bytes after the end, and a fault followed by
// much more input (counted, not listed).
TEST(Dump, APipeIsListedAsTheFileIs) {
    // An unfinished source: the first case appends its scans and its own endfile to it.
    const std::string head = "integrity computed\ntag \"____12.1\"\nbody compressed\n";
    Bytes mismatch = assembled("integrity 0x1234\ntag \"____12.1\"\nbody uncompressed endfile");
    // The second pinned file stops being valid at offset 23, so with the bytes added next nearly
    // all of its 300027 bytes lie behind the fault. The heading of the listing gives the size, so
    // comparing listings also checks that the rest was counted.
    Bytes fault = assembled(pinned[1].source);
    fault.insert(fault.end(), std::size_t{300000}, 0xA5);
    const struct {
        const char* label;
        Bytes file;
    } cases[] = {
        {"many blocks, bytes after the end",
         assembled(head + test::scans(600) + "endfile\ntrailing 00*70000 01 02 03")},
        {"a fault, then much more", fault},
        {"an integrity word that does not match", mismatch},
    };
    // One folder serves all rounds. The input and the listing are written again under the same
    // names each time, and the listing is opened in a mode that truncates it, so nothing of an
    // earlier round is left in it.
    zok::test::TempDir dir;
    for (const auto& c : cases) {
        // The listing and outcome made from the bytes in memory are the reference for both ways of
        // reading. list_program and dump_program must get the same name, since it appears in the
        // text that is compared.
        DumpOutcome expected;
        const std::string listing = list_program(c.file, "in.zok", &expected);
        const std::string bytes(c.file.begin(), c.file.end());
        for (const bool pipe : {false, true}) {
            const std::string label = std::string(c.label) + (pipe ? ", from a pipe" : ", a file");
            // Declared outside the branch so that the feed lives to the end of the round.
            // Destroying it earlier would close the stream while dump_program still needs it, and
            // its destructor is also what joins the writing thread.
            std::unique_ptr<test::PipeFeed> feed;
            std::FILE* in = nullptr;
            if (pipe) {
                feed = std::make_unique<test::PipeFeed>(bytes);
                in = feed->file();
            } else {
                in = std::fopen(dir.write("in.zok", bytes).c_str(), "rb");
            }
            // Opened for reading as well as writing, because contents() flushes this same stream,
            // rewinds it and reads back what dump_program wrote.
            std::FILE* out = std::fopen((dir / "listing").c_str(), "w+b");
            ASSERT_TRUE(in != nullptr && out != nullptr) << label;
            const DumpOutcome got = dump_program(in, "in.zok", out);
            EXPECT_EQ(test::contents(out), listing) << label;
            std::fclose(out);
            // Only the regular file is closed here. The pipe's stream belongs to the feed, whose
            // destructor closes it; closing it here too would close it twice.
            if (!pipe) std::fclose(in);
            EXPECT_EQ(got.read_errno, 0) << label;
            // Only the presence of an error is compared. Its offset and reason are part of the
            // listing's last line, which the comparison of the whole text has covered already.
            EXPECT_EQ(got.summary.error.has_value(), expected.summary.error.has_value()) << label;
            EXPECT_EQ(got.computed_word, expected.computed_word) << label;
            EXPECT_EQ(got.integrity_mismatch(), expected.integrity_mismatch()) << label;
        }
    }
}

// Opening the full device succeeds and only writing to it fails, so the error has to be noticed
// while the listing is written and handed back in the outcome.
TEST(Dump, AListingThatCannotBeWrittenStopsWithTheReason) {
    zok::test::TempDir dir;
    std::FILE* full = test::full_device(dir);
    // Without the right to make device nodes, as for an ordinary user, there is nothing to test.
    // The skip comes before the input is opened, so no stream is left behind.
    if (full == nullptr) GTEST_SKIP() << "no device nodes here";
    // 400 scans of 256 varied bytes each, at about three characters a byte, make some 300,000
    // characters of listing. That is far more than a usual stdio buffer holds, so writes reach the
    // device while the listing is still being made.
    const Bytes file =
        assembled("tag \"____12.1\"\nbody compressed\n" + test::scans(400) + "endfile");
    std::FILE* in =
        std::fopen(dir.write("in.zok", std::string(file.begin(), file.end())).c_str(), "rb");
    ASSERT_NE(in, nullptr);
    const DumpOutcome got = dump_program(in, "in.zok", full);
    std::fclose(in);
    // The outcome was taken before either stream is closed, so whatever errno these calls leave
    // behind cannot change the value checked next.
    std::fclose(full);
    EXPECT_EQ(got.write_errno, ENOSPC);
}

}  // namespace
}  // namespace zok::format

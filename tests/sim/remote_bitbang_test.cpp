// SPDX-License-Identifier: Apache-2.0
// The remote_bitbang protocol against the default chain, without sockets:
// every command byte, the bytes that are none, and TDO read bit by bit the
// way a client reads it.
#include "sim/remote_bitbang.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/chain/chain.h"

namespace zok::sim {
namespace {

using Status = RemoteBitbang::Status;

// The lines as one command byte.
char lines(bool tck, bool tms, bool tdi) {
    // TCK weighs 4, TMS 2 and TDI 1, added to '0', so the eight level sets are the characters '0'
    // to '7': TCK and TMS high with TDI low is 4 + 2 = '6'.
    return static_cast<char>('0' + ((tck ? 4 : 0) | (tms ? 2 : 0) | (tdi ? 1 : 0)));
}

// One TCK cycle as a bit-banging client gives it: the new TMS and TDI with
// TCK low, TDO read there when asked for, then TCK high.
std::string cycle(bool tms, bool tdi = false, bool read = false) {
    // When TCK was left high, this byte is also the falling edge, so an 'R' after it reads the TDO
    // bit that belongs to this cycle before the rising edge moves on. For example, cycle(true,
    // false, true) gives "2R6".
    std::string s(1, lines(false, tms, tdi));
    if (read) s.push_back('R');
    s.push_back(lines(true, tms, tdi));
    return s;
}

// From Test-Logic-Reset to Shift-DR, TCK left high.
const std::string kToShiftDr = cycle(false) + cycle(true) + cycle(false) + cycle(false);

struct Fixture {
    // Must stay declared before rb: members are built in declaration order, and rb is built on
    // this chain and drives it.
    Chain chain{default_chain_config()};
    RemoteBitbang rb{chain};
};

TEST(RemoteBitbang, EveryCommandByte) {
    struct Case {
        const char* what;
        // A std::string and not a char pointer, so that a row can hold a zero byte in its input.
        std::string input;
        std::string replies;
        Status status;
        // Bytes taken by feed. A 'Q' counts, so "04RQ26R" gives 4; a refused byte does not, so
        // "RRA4" gives 2.
        std::size_t consumed;
        // Counts rising edges, also those that move no controller because TRST is held.
        std::uint64_t tck_cycles;
        // Simulated microseconds: "ZzZzz" is 2 x 1000 + 3 x 1 = 2003.
        std::uint64_t time_us;
        TapState state;      // every device's, as TMS is common to all
        const char* levels;  // TCK TMS TDI TRST SRST afterwards
    };
    // kToShiftDr is "04260404": 8 bytes with 4 rising edges, ending with TCK high. The "0" that
    // many rows add lowers TCK without a new edge, hence 9 bytes but still 4 cycles.
    const Case cases[] = {
        {"'0'..'7' set TCK TMS TDI; only a low-to-high TCK is an edge", "01234567", "",
         Status::Open, 8, 1, 0, TapState::RunTestIdle, "11100"},
        {"TCK staying high is no edge", "4567", "", Status::Open, 4, 1, 0, TapState::RunTestIdle,
         "11100"},
        {"the rising edge samples the TMS of the byte that raised TCK", "24", "", Status::Open, 2,
         1, 0, TapState::RunTestIdle, "10000"},
        {"TMS walk to Shift-DR", kToShiftDr + "0", "", Status::Open, 9, 4, 0, TapState::ShiftDr,
         "00000"},
        {"'R' reads the inactive TDO of a chain in reset as 1", "R", "1", Status::Open, 1, 0, 0,
         TapState::TestLogicReset, "00000"},
        {"'R' on the first IDCODE bit in Shift-DR (flash 0x3C4D5E6F)", kToShiftDr + "0R", "1",
         Status::Open, 10, 4, 0, TapState::ShiftDr, "00000"},
        {"'s' asserts SRST alone: no TAP reset", kToShiftDr + "0s", "", Status::Open, 10, 4, 0,
         TapState::ShiftDr, "00001"},
        {"'t' asserts TRST: every device to Test-Logic-Reset", kToShiftDr + "0tR", "1",
         Status::Open, 11, 4, 0, TapState::TestLogicReset, "00010"},
        {"'u' asserts both", kToShiftDr + "0u", "", Status::Open, 10, 4, 0,
         TapState::TestLogicReset, "00011"},
        {"TRST held: TCK is counted but moves no controller",
         std::string("t").append(cycle(false)).append(cycle(false)), "", Status::Open, 5, 2, 0,
         TapState::TestLogicReset, "10010"},
        {"'r' releases TRST: TCK moves the controllers again",
         std::string("t").append(cycle(false)).append("r").append(cycle(false)), "", Status::Open,
         6, 2, 0, TapState::RunTestIdle, "10000"},
        {"'B' and 'b' change nothing", kToShiftDr + "0BbR", "1", Status::Open, 12, 4, 0,
         TapState::ShiftDr, "00000"},
        {"'Z' waits 1 ms, 'z' 1 us", "ZzZzz", "", Status::Open, 5, 0, 2003,
         TapState::TestLogicReset, "00000"},
        {"'Q' ends the session; the bytes after it are not taken", "04RQ26R", "1", Status::Quit, 4,
         1, 0, TapState::RunTestIdle, "10000"},
        {"a letter that is no command stops before it, replies kept", "RRA4", "11", Status::BadByte,
         2, 0, 0, TapState::TestLogicReset, "00000"},
        {"'8' is past the line levels", "48", "", Status::BadByte, 1, 1, 0, TapState::RunTestIdle,
         "10000"},
        {"'q' is not 'Q'", "q", "", Status::BadByte, 0, 0, 0, TapState::TestLogicReset, "00000"},
        {"'v' is past the reset commands", "v", "", Status::BadByte, 0, 0, 0,
         TapState::TestLogicReset, "00000"},
        {"a line break is no command", "R\n", "1", Status::BadByte, 1, 0, 0,
         TapState::TestLogicReset, "00000"},
        {"a zero byte is no command", std::string("4\0", 2), "", Status::BadByte, 1, 1, 0,
         TapState::RunTestIdle, "10000"},
        {"a byte above 0x7F is no command", "\xFF", "", Status::BadByte, 0, 0, 0,
         TapState::TestLogicReset, "00000"},
        {"no bytes", "", "", Status::Open, 0, 0, 0, TapState::TestLogicReset, "00000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new chain and protocol state for each row, so every row starts in Test-Logic-Reset
        // with all lines low and no row depends on another.
        Fixture f;
        std::string replies;
        const RemoteBitbang::FeedResult r = f.rb.feed(c.input, replies);
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(f.rb.characters(), c.consumed);
        EXPECT_EQ(f.rb.tck_cycles(), c.tck_cycles);
        EXPECT_EQ(f.rb.target_time_us(), c.time_us);
        for (std::size_t d = 0; d < f.chain.device_count(); ++d) {
            EXPECT_EQ(f.chain.state(d), c.state) << "device " << d;
        }
        const std::string levels = {f.rb.tck() ? '1' : '0', f.rb.tms() ? '1' : '0',
                                    f.rb.tdi() ? '1' : '0', f.rb.trst() ? '1' : '0',
                                    f.rb.srst() ? '1' : '0'};
        EXPECT_EQ(levels, c.levels);
    }
}

// The three IDCODEs, flash first (nearest TDO), read over 'R' one bit at a
// time as a bit-banging client reads them; and the same bytes fed in pieces
// of every size give the same replies, so a server may hand over whatever
// one read returned.
TEST(RemoteBitbang, ReadsTheIdcodesBitByBitInPiecesOfAnySize) {
    // The whole session is 8 + 96 x 3 + 4 + 2 = 302 bytes.
    std::string session = kToShiftDr;
    // 96 bits are three 32-bit IDCODEs. TMS goes high with the last one, since the edge that
    // shifts bit 95 also leaves Shift-DR.
    for (int bit = 0; bit < 96; ++bit)
        session += cycle(bit == 95, false, true);
    // From Exit1-DR through Update-DR to Run-Test/Idle, then TCK low and quit.
    session += cycle(true) + cycle(false) + "0Q";

    std::string want;
    for (std::uint32_t idcode : {0x3C4D5E6Fu, 0x2B3C4D5Fu, 0x1A2B3C4Du}) {
        // Least significant bit first, as a data register shifts out: 0x3C4D5E6F starts with 1111
        // for F, then 0110 for 6.
        for (int bit = 0; bit < 32; ++bit)
            want.push_back(((idcode >> bit) & 1) != 0 ? '1' : '0');
    }

    for (std::size_t piece : {session.size(), std::size_t{1}, std::size_t{2}, std::size_t{3},
                              std::size_t{7}, std::size_t{64}}) {
        SCOPED_TRACE(piece);
        Fixture f;
        ScanLogCollector log;
        f.chain.set_scan_log(&log);
        std::string replies;
        // The loop condition reads the status before the first feed, so it relies on a default
        // FeedResult being Open.
        RemoteBitbang::FeedResult r;
        for (std::size_t at = 0; at < session.size() && r.status == Status::Open; at += piece) {
            // substr cuts the last piece short at the end of the session: with pieces of 7 the
            // 44th holds one byte, as 302 = 43 x 7 + 1.
            const std::string_view part = std::string_view(session).substr(at, piece);
            // Replies are appended, so one string gathers the bits over all the pieces.
            r = f.rb.feed(part, replies);
            if (r.status == Status::Open) {
                EXPECT_EQ(r.consumed, part.size());
            }
        }
        EXPECT_EQ(r.status, Status::Quit);
        EXPECT_EQ(replies, want);
        EXPECT_EQ(f.rb.characters(), session.size());
        EXPECT_EQ(f.chain.state(0), TapState::RunTestIdle);
        // The log is destroyed before the fixture, so the chain must let go of it first. This
        // comes ahead of the ASSERT below, which leaves the test at once when it fails.
        f.chain.set_scan_log(nullptr);
        ASSERT_EQ(log.records.size(), 3u);
        // The flash shifted 96 bits, the lowest digits first. Its own IDCODE left first, then the
        // two that came in from the devices before it; the zeros on top of "in" are the 32 last
        // TDI bits.
        EXPECT_EQ(format_scan_record(log.records[2]),
                  "flash DR IDCODE 96 in 0x000000001A2B3C4D2B3C4D5F out "
                  "0x1A2B3C4D2B3C4D5F3C4D5E6F");
    }
}

// Two upper-case hex digits for every byte, with the character added for a letter but not for a
// line break, a space or a byte above 0x7F.
TEST(RemoteBitbang, DescribesBytesForMessages) {
    EXPECT_EQ(describe_byte('A'), "0x41 'A'");
    EXPECT_EQ(describe_byte('\n'), "0x0A");
    EXPECT_EQ(describe_byte(' '), "0x20");
    EXPECT_EQ(describe_byte(0xFF), "0xFF");
}

}  // namespace
}  // namespace zok::sim

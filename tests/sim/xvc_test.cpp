// SPDX-License-Identifier: Apache-2.0
// XVC 1.0 against the default chain, without sockets (every message, split
// anywhere, and the ones no server takes), and `zok-sim --serve-xvc` as a
// process: a client's IDCODE read, the scan log and summary at the signal,
// and a client that sends garbage.
#include "sim/xvc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "sim/chain/chain.h"
#include "sim/serve_harness.h"
#include "support/temp_dir.h"

namespace zok::sim {
namespace {

using namespace std::chrono_literals;
using Status = XvcProtocol::Status;

std::string le32(std::uint32_t value) {
    std::string s;
    put_le32(s, value);
    return s;
}

// A shift: of the cycles whose TMS and TDI levels are the characters of
// `tms` and `tdi` ('0' or '1'), the first cycle first.
std::string shift(const std::string& tms, const std::string& tdi) {
    const std::size_t bytes = (tms.size() + 7) / 8;
    std::string t(bytes, '\0');
    std::string d(bytes, '\0');
    for (std::size_t i = 0; i < tms.size(); ++i) {
        if (tms[i] == '1') t[i / 8] = static_cast<char>(t[i / 8] | (1 << (i % 8)));
        if (tdi[i] == '1') d[i / 8] = static_cast<char>(d[i / 8] | (1 << (i % 8)));
    }
    return "shift:" + le32(static_cast<std::uint32_t>(tms.size())) + t + d;
}

// From Test-Logic-Reset to Shift-DR, then 96 cycles that read the three
// IDCODEs (the flash's first), the last leaving to Exit1-DR, then Update-DR
// and Run-Test/Idle.
const std::string kReadIdcodes =
    shift("0100" + std::string(95, '0') + "1" + "10", std::string(4 + 96 + 2, '0'));
// The TDO of that shift: nothing until Shift-DR (the pulled-up 1s of an
// inactive TDO), then the IDCODEs least significant bit first.
std::string idcodes_tdo() {
    std::string bits = "1111";
    for (std::uint32_t word : {0x3C4D5E6Fu, 0x2B3C4D5Fu, 0x1A2B3C4Du})
        for (int b = 0; b < 32; ++b)
            bits.push_back(((word >> b) & 1) != 0 ? '1' : '0');
    bits += "11";
    std::string bytes((bits.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') bytes[i / 8] = static_cast<char>(bytes[i / 8] | (1 << (i % 8)));
    return bytes;
}

TEST(Xvc, AnswersEveryMessageHoweverItIsSplit) {
    const std::string session = "getinfo:" + std::string("settck:") + le32(100) +
                                std::string("settck:") + le32(0) + kReadIdcodes;
    const std::string want = "xvcServer_v1.0:4096\n" + le32(100) + le32(100) + idcodes_tdo();
    // Whole, and in pieces of every size up to the whole.
    for (std::size_t piece = 1; piece <= session.size(); piece += piece < 16 ? 1 : 7) {
        SCOPED_TRACE(piece);
        Chain chain(default_chain_config());
        XvcProtocol xvc(chain);
        std::string replies, refusal;
        for (std::size_t at = 0; at < session.size(); at += piece)
            ASSERT_EQ(xvc.feed(std::string_view(session).substr(at, piece), replies, refusal),
                      Status::Open)
                << refusal;
        EXPECT_EQ(replies, want);
        EXPECT_EQ(xvc.tck_cycles(), 102u);
        EXPECT_EQ(xvc.shifts(), 1u);
        EXPECT_EQ(xvc.period_ns(), 100u);
        EXPECT_EQ(xvc.target_time_ns(), 10200u);
        EXPECT_EQ(chain.state(0), TapState::RunTestIdle);
    }
}

TEST(Xvc, RefusesWhatNoServerTakes) {
    struct Case {
        std::string input;
        std::string refusal;
    };
    const Case cases[] = {
        {"hello", "0x68 'h' 0x65 'e' 0x6C 'l' 0x6C 'l' 0x6F 'o' begins no message"},
        {"getinfo;",
         "0x67 'g' 0x65 'e' 0x74 't' 0x69 'i' 0x6E 'n' 0x66 'f' 0x6F 'o' 0x3B ';' "
         "begins no message"},
        {"getinfo:\n", "0x0A begins no message"},
        {"shift:" + le32(4096 * 8 + 1),
         "a shift: of 32769 cycles, vectors of 4097 bytes where getinfo: allows 4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        Chain chain(default_chain_config());
        XvcProtocol xvc(chain);
        std::string replies, refusal;
        EXPECT_EQ(xvc.feed(c.input, replies, refusal), Status::Refused);
        EXPECT_EQ(refusal, c.refusal);
    }
    // The largest vectors are taken.
    Chain chain(default_chain_config());
    XvcProtocol xvc(chain);
    std::string replies, refusal;
    const std::string most = "shift:" + le32(4096 * 8) + std::string(2 * 4096, '\0');
    EXPECT_EQ(xvc.feed(most, replies, refusal), Status::Open) << refusal;
    EXPECT_EQ(replies.size(), 4096u);
}

TEST(ZokSimServeXvc, ServesClientsAndStopsOnSignalWritingScanLogAndSummary) {
    const test::TempDir dir;
    const std::string scan_log = dir / "scan.log";
    const std::string vcd = dir / "run.vcd";
    test::SimServer server = test::start_sim_server(
        {"--scan-log", scan_log, "--vcd", vcd, "--summary", "--serve-xvc", ":0"}, "XVC server on ");
    ASSERT_FALSE(server.address.empty());
    {
        test::BitbangClient client(server.address);
        client.send_all("getinfo:" + kReadIdcodes);
        EXPECT_EQ(client.read(20 + 13, 5s), "xvcServer_v1.0:4096\n" + idcodes_tdo());
    }
    {
        // Garbage ends that client's session; the server goes on.
        test::BitbangClient client(server.address);
        client.send_all("getinfo:hello");
        EXPECT_EQ(client.read(20, 5s), "xvcServer_v1.0:4096\n");
        EXPECT_TRUE(client.closed_by_server(5s));
    }
    const test::ProcessResult r = test::stop_sim_server(server, SIGTERM);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "zok-sim: XVC server on " + server.address +
                         "\nzok-sim: xvc: 0x68 'h' 0x65 'e' 0x6C 'l' 0x6C 'l' 0x6F 'o' begins "
                         "no message; closing the connection\n"
                         "zok-sim: 102 TCK cycles, 1 shift messages, 2 clients, 0.102 ms target "
                         "time\n");
    EXPECT_EQ(test::read_text(scan_log),
              "cpld DR IDCODE 96 in 0x000000000000000000000000 out "
              "0x00000000000000001A2B3C4D\n"
              "fpga DR IDCODE 96 in 0x00000000000000001A2B3C4D out "
              "0x000000001A2B3C4D2B3C4D5F\n"
              "flash DR IDCODE 96 in 0x000000001A2B3C4D2B3C4D5F out "
              "0x1A2B3C4D2B3C4D5F3C4D5E6F\n");
    // The waveform runs 1 us a cycle, TCK high for its second half, up to
    // the end of the 102 cycles.
    const std::string waveform = test::read_text(vcd);
    EXPECT_NE(waveform.find("\n#500\n"), std::string::npos) << waveform.substr(0, 600);
    EXPECT_NE(waveform.find("\n#102000\n"), std::string::npos);
}

TEST(ZokSimServeXvc, RefusesWhatItCannotServe) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--serve-xvc", "host:port"},
         "zok-sim: --serve-xvc: host:port: the port must be a number from 0 to 65535\n"},
        {{"--serve-xvc", ":0", "--serve", ":0"},
         "zok-sim: --serve-xvc: --serve serves the chain already\n"},
        {{"--serve-xvc", ":0", "--trace", "-"},
         "zok-sim: --serve-xvc: --trace has no port accesses to show\n"},
        {{"--serve-xvc", ":0", "examples/demo.zok"},
         "zok-sim: --serve-xvc: runs no program file, yet examples/demo.zok was given\n"},
        {{"--describe", "--serve-xvc", ":0"},
         "zok-sim: --describe: runs nothing, yet --serve-xvc was given\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        test::expect_zok_sim_refuses(c.args, c.message, ZOK_SOURCE_DIR);
    }
}

}  // namespace
}  // namespace zok::sim

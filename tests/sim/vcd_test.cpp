// SPDX-License-Identifier: Apache-2.0
// zok-sim --vcd read by software nobody here wrote: sigrok-cli's jtag
// protocol decoder gives back the IR and DR bit strings of every scan,
// which must be those of the scan log of the same run, and GTKWave's
// vcd2fst converts the dump without error. Both for program files on the
// simulated board and for OpenOCD driving the chain through --serve.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "serve_harness.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace zok::test {
namespace {

using namespace std::chrono_literals;

// One IR or DR scan as the board's lines show it: the bits that went in on
// TDI and came out on TDO, the first shifted last (as SVF writes them).
struct LineScan {
    std::string kind;  // "IR" or "DR"
    std::string tdi;
    std::string tdo;
    bool operator==(const LineScan&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LineScan& s) {
    return out << s.kind << " TDI " << s.tdi << " TDO " << s.tdo;
}

// A tool the test needs; in CI its absence is a failure, elsewhere a skip.
std::string required_tool(const std::string& name) {
    const std::string path = find_on_path(name);
    if (path.empty() && std::getenv("CI") != nullptr) ADD_FAILURE() << name << " is not on PATH";
    return path;
}

// "jtag-1: IR TDI: 1101 (0xd), 4 bits" lines. The decoder takes a bit on
// every rising edge that leaves Shift-xR or Exit1-xR and leaves out the one
// that enters Update-xR. The player enters Shift-xR through Capture, Exit1
// and Pause, so the decoder also takes the bit of the edge out of that
// first Exit1-xR, where nothing is shifted: `through_pause` drops it, the
// first taken and so the last character of the string.
std::vector<LineScan> decoded(const std::string& sigrok, const std::string& vcd,
                              bool through_pause) {
    const ProcessResult r =
        run_process(sigrok, {"-l", "1", "-i", vcd, "-P", "jtag:tck=TCK:tms=TMS:tdi=TDI:tdo=TDO",
                             "-A", "jtag=bitstring-tdi:bitstring-tdo"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<LineScan> scans;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string decoder, kind, line_name, bits;
        words >> decoder >> kind >> line_name >> bits;
        if (bits.empty()) continue;
        if (through_pause) bits.pop_back();
        if (line_name == "TDI:") {
            scans.push_back({kind, bits, ""});
        } else if (line_name == "TDO:" && !scans.empty()) {
            scans.back().tdo = bits;
        }
    }
    return scans;
}

// A scan log value, "0x..." whose least significant bit was shifted first,
// as `count` bits, the first shifted last.
std::string bits_of_hex(const std::string& hex, std::size_t count) {
    std::string bits;
    for (std::size_t i = count; i-- > 0;) {
        const char c = hex[hex.size() - 1 - i / 4];
        const int digit = c <= '9' ? c - '0' : c - 'A' + 10;
        bits += ((digit >> (i % 4)) & 1) != 0 ? '1' : '0';
    }
    return bits;
}

// The scan log's records, one per device and scan, in chain order: the
// board's TDI is what the first device took in, its TDO what the last gave
// out.
std::vector<LineScan> logged(const std::string& log, std::size_t devices) {
    std::vector<LineScan> scans;
    std::istringstream lines(log);
    std::size_t device = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, kind, reg, in_word, in_hex, out_word, out_hex;
        words >> name >> kind;
        if (name == "idle") continue;
        if (kind == "DR") words >> reg;
        std::size_t count = 0;
        words >> count >> in_word >> in_hex >> out_word >> out_hex;
        if (device == 0) scans.push_back({kind, bits_of_hex(in_hex.substr(2), count), ""});
        if (device + 1 == devices) scans.back().tdo = bits_of_hex(out_hex.substr(2), count);
        device = (device + 1) % devices;
    }
    return scans;
}

void expect_converts(const std::string& vcd2fst, const TempDir& dir, const std::string& vcd) {
    const ProcessResult r = run_process(vcd2fst, {vcd, dir / "run.fst"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(read_file(dir / "run.fst"), "");
}

constexpr std::size_t DEFAULT_CHAIN_DEVICES = 3;

class Vcd : public ::testing::TestWithParam<const char*> {};

TEST_P(Vcd, ProgramFileDecodesToItsScanLog) {
    const std::string sigrok = required_tool("sigrok-cli");
    const std::string vcd2fst = required_tool("vcd2fst");
    if (sigrok.empty() || vcd2fst.empty()) GTEST_SKIP() << "sigrok-cli or vcd2fst missing";
    const TempDir dir;
    const std::string program = std::string(ZOK_BUILD_DIR) + "/examples/" + GetParam();
    const ProcessResult run =
        run_zok_sim({"--vcd", dir / "run.vcd", "--scan-log", dir / "scan.log", program});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::vector<LineScan> expected =
        logged(read_file(dir / "scan.log"), DEFAULT_CHAIN_DEVICES);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(decoded(sigrok, dir / "run.vcd", true), expected);
    expect_converts(vcd2fst, dir, dir / "run.vcd");
}

INSTANTIATE_TEST_SUITE_P(Examples, Vcd, ::testing::Values("scratch.zok", "repeat.zok"),
                         [](const auto& param_info) {
                             const std::string name = param_info.param;
                             return name.substr(0, name.find('.'));
                         });

// OpenOCD plays an SVF file through the server, entering Shift-xR straight
// from Capture-xR; the dump counts the client's TCK cycles.
TEST(VcdServe, OpenOcdClientDecodesToTheScanLog) {
    const std::string sigrok = required_tool("sigrok-cli");
    const std::string vcd2fst = required_tool("vcd2fst");
    const std::string openocd = required_tool("openocd");
    if (sigrok.empty() || vcd2fst.empty() || openocd.empty()) GTEST_SKIP() << "a tool is missing";
    const TempDir dir;
    SimServer server = start_sim_server(
        {"--vcd", dir / "serve.vcd", "--scan-log", dir / "scan.log", "--serve", ":0"});
    ASSERT_FALSE(server.port.empty());
    const ProcessResult played =
        run_openocd(openocd, server,
                    openocd_svf_commands(sim::default_chain_config(),
                                         std::string(ZOK_SVF_DIR) + "/default-chain-scratch.svf"),
                    60s);
    EXPECT_EQ(played.exit_code, 0) << played.err;
    EXPECT_TRUE(wait_for_earlier_clients(server, 10s));
    EXPECT_EQ(stop_sim_server(server, SIGTERM).exit_code, 0);
    const std::vector<LineScan> expected =
        logged(read_file(dir / "scan.log"), DEFAULT_CHAIN_DEVICES);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(decoded(sigrok, dir / "serve.vcd", false), expected);
    expect_converts(vcd2fst, dir, dir / "serve.vcd");
}

}  // namespace
}  // namespace zok::test

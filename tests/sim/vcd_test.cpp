// SPDX-License-Identifier: Apache-2.0
// zok-sim --vcd read by software nobody here wrote: sigrok-cli's jtag
// protocol decoder gives back the IR and DR bit strings of every scan,
// which must be those of the scan log of the same run, and GTKWave's
// vcd2fst converts the dump without error. Both for program files on the
// simulated board and for OpenOCD driving the chain through --serve.
#include "sim/vcd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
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
    // The documented command, at sigrok's usual log level: a warning (an
    // unknown token, a signal it cannot read) shows on standard error.
    const ProcessResult r =
        run_process(sigrok, {"-i", vcd, "-P", "jtag:tck=TCK:tms=TMS:tdi=TDI:tdo=TDO", "-A",
                             "jtag=bitstring-tdi:bitstring-tdo"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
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
    EXPECT_EQ(r.err, "");
    EXPECT_NE(read_file(dir / "run.fst"), "");
}

// The codes a device's NAME_tap[3] to NAME_tap[0] wires take in the dump,
// in the order of their changes.
std::vector<unsigned> state_codes(const std::string& vcd, const std::string& device) {
    std::string ids[4];  // bit 3 first
    std::istringstream lines(vcd);
    std::vector<unsigned> codes;
    unsigned code = 0;
    bool changed = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("$var wire 1 ", 0) == 0) {
            std::istringstream words(line.substr(12));
            std::string id, name;
            words >> id >> name;
            for (int b = 0; b < 4; ++b) {
                if (name == device + "_tap[" + std::to_string(b) + "]") ids[3 - b] = id;
            }
        } else if (line[0] == '#') {
            if (changed) codes.push_back(code);
            changed = false;
        } else if (line[0] == '0' || line[0] == '1') {
            for (int b = 0; b < 4; ++b) {
                if (line.substr(1) != ids[3 - b]) continue;
                code = (code & ~(1u << b)) | (line[0] == '1' ? 1u << b : 0u);
                changed = true;
            }
        }
    }
    if (changed) codes.push_back(code);
    return codes;
}

// The TAP states in the dump are IEEE 1149.1's codes, and the translate
// file shipped for GTKWave names each code as the simulator names its
// state.
TEST(VcdStates, CodesAndTheTranslateFileAgree) {
    std::map<unsigned, std::string> names;
    std::istringstream file(
        read_file(std::string(ZOK_SOURCE_DIR) + "/docs/gtkwave-tap-states.txt"));
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        names[static_cast<unsigned>(std::stoul(line.substr(0, line.find(' ')), nullptr, 16))] =
            line.substr(line.find(' ') + 1);
    }
    ASSERT_EQ(names.size(), 16u);
    for (int s = 0; s < sim::kTapStateCount; ++s) {
        const auto state = static_cast<sim::TapState>(s);
        EXPECT_EQ(names[sim::tap_state_code(state)], sim::tap_state_name(state));
    }
    EXPECT_EQ(sim::tap_state_code(sim::TapState::TestLogicReset), 0xFu);
    EXPECT_EQ(sim::tap_state_code(sim::TapState::ShiftDr), 0x2u);
    EXPECT_EQ(sim::tap_state_code(sim::TapState::ShiftIr), 0xAu);

    // The scratch example: the cpld starts and ends in Test-Logic-Reset and
    // walks the standard paths in between.
    const TempDir dir;
    const ProcessResult run = run_zok_sim(
        {"--vcd", dir / "run.vcd", std::string(ZOK_BUILD_DIR) + "/examples/scratch.zok"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<unsigned> codes = state_codes(read_file(dir / "run.vcd"), "cpld");
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes.front(), 0xFu);
    EXPECT_EQ(codes.back(), 0xFu);
    // Each change is one step of the TAP state machine.
    const auto state_of = [](unsigned code) {
        for (int s = 0; s < sim::kTapStateCount; ++s) {
            if (sim::tap_state_code(static_cast<sim::TapState>(s)) == code)
                return static_cast<sim::TapState>(s);
        }
        return sim::TapState::TestLogicReset;
    };
    for (std::size_t i = 1; i < codes.size(); ++i) {
        const sim::TapState from = state_of(codes[i - 1]);
        const sim::TapState to = state_of(codes[i]);
        EXPECT_TRUE(sim::tap_next_state(from, false) == to || sim::tap_next_state(from, true) == to)
            << sim::tap_state_name(from) << " to " << sim::tap_state_name(to);
    }
    for (unsigned wanted : {0xCu, 0x2u, 0xAu, 0x5u, 0xDu})
        EXPECT_NE(std::find(codes.begin(), codes.end(), wanted), codes.end()) << std::hex << wanted;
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

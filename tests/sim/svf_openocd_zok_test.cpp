// SPDX-License-Identifier: Apache-2.0
// One SVF file, two players: OpenOCD through `zok-sim --serve`, and the
// program file svf2zok compiles from it under zok-sim. Both pass, and both
// leave the same values in the SCRATCH registers of the default chain; the
// real design-tool files scan alike under both, scan for scan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/chain/chain.h"
#include "sim/serve_harness.h"
#include "support/process.h"
#include "support/shared_fixtures.h"
#include "support/temp_dir.h"

namespace zok::test {
namespace {

using namespace std::chrono_literals;

TEST(SvfOpenOcdAndZok, SameSvfLeavesTheSameScratchValues) {
    const std::string openocd = find_on_path("openocd");
    if (openocd.empty()) {
        if (std::getenv("CI") != nullptr) FAIL() << "openocd is not on PATH";
        GTEST_SKIP() << "openocd is not on PATH";
    }
    const std::string svf = std::string(ZOK_SVF_DIR) + "/default-chain-scratch.svf";
    const sim::ChainConfig& chain = sim::default_chain_config();
    const TempDir dir;
    const std::string openocd_log = dir / "openocd-scan.log";
    const std::string zok_log = dir / "zok-scan.log";
    const std::string program = dir / "default-chain-scratch.zok";

    SimServer server = start_sim_server({"--scan-log", openocd_log, "--serve", ":0"});
    ASSERT_FALSE(server.port.empty());
    const ProcessResult played =
        run_openocd(openocd, server, openocd_svf_commands(chain, svf), 20s);
    EXPECT_EQ(played.exit_code, 0) << played.err;
    EXPECT_TRUE(wait_for_earlier_clients(server, 10s));
    EXPECT_EQ(stop_sim_server(server, SIGTERM).exit_code, 0);

    const ProcessResult compiled = run_process(SVF2ZOK_PATH, {svf, "-o", program});
    ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
    const ProcessResult ran = run_zok_sim({"--scan-log", zok_log, program});
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;

    const std::map<std::string, std::string> want = {
        {"cpld", "5A5A5A5A5A5A5A5A"}, {"fpga", "3C3C3C3C"}, {"flash", "9669"}};
    EXPECT_EQ(scratch_values(read_text(openocd_log), chain), want);
    EXPECT_EQ(scratch_values(read_text(zok_log), chain), want);
    // Scan for scan the same, once OpenOCD's own probing at init is past.
    const std::vector<std::string> by_openocd = scans(read_text(openocd_log));
    const std::vector<std::string> by_zok = scans(read_text(zok_log));
    ASSERT_GE(by_openocd.size(), by_zok.size());
    EXPECT_EQ(std::vector<std::string>(by_openocd.end() - static_cast<long>(by_zok.size()),
                                       by_openocd.end()),
              by_zok);
}

// Forms of SVF that svf2zok compiles where the player has no one opcode for
// them: RUNTEST in Test-Logic-Reset (walks with TMS high) and an SIR longer
// than the player's 16-bit length (pieces resumed in Pause-IR). OpenOCD
// plays them as one run of TCKs and one scan: after its probing at init the
// two scan logs are the same, record for record, Run-Test/Idle runs
// included.
TEST(SvfOpenOcdAndZok, RunTestInResetAndALongSirScanAlike) {
    const std::string openocd = find_on_path("openocd");
    if (openocd.empty()) {
        if (std::getenv("CI") != nullptr) FAIL() << "openocd is not on PATH";
        GTEST_SKIP() << "openocd is not on PATH";
    }
    const sim::ChainConfig& chain = sim::default_chain_config();
    const TempDir dir;
    // The last 18 bits of the long SIR stay in the IRs: SCRATCH of each
    // device (0x10, 0x02, 0x4), which the SDRs then write and read back.
    std::string long_tdi = "04024";
    for (int i = 0; i < 17496; ++i)
        long_tdi += "0123456789ABCDEF"[(i * 5) % 16];
    const std::string svf = dir / "forms.svf";
    {
        std::ofstream out(svf);
        out << "SIR 18 TDI (04024);\n"
               "RUNTEST RESET 10 TCK ENDSTATE IDLE;\n"
               "SDR 96 TDI (0) TDO (1A2B3C4D2B3C4D5F3C4D5E6F);\n"
               "RUNTEST IDLE 5 TCK;\n"
               "FREQUENCY 1E6 HZ;\n"
               "RUNTEST RESET 1E-5 SEC ENDSTATE IDLE;\n"
               "SIR 70002 TDI ("
            << long_tdi
            << ");\n"
               "SDR 112 TDI (123456789ABCDEF0123456789ABC);\n"
               "SDR 112 TDI (0) TDO (123456789ABCDEF0123456789ABC);\n";
    }
    const std::string openocd_log = dir / "openocd-scan.log";
    const std::string zok_log = dir / "zok-scan.log";
    SimServer server = start_sim_server({"--scan-log", openocd_log, "--serve", ":0"});
    ASSERT_FALSE(server.port.empty());
    const ProcessResult played =
        run_openocd(openocd, server, openocd_svf_commands(chain, svf), 20s);
    EXPECT_EQ(played.exit_code, 0) << played.err;
    EXPECT_TRUE(wait_for_earlier_clients(server, 10s));
    EXPECT_EQ(stop_sim_server(server, SIGTERM).exit_code, 0);

    const std::string program = dir / "forms.zok";
    const ProcessResult compiled = run_process(SVF2ZOK_PATH, {svf, "-o", program});
    ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
    const ProcessResult ran = run_zok_sim({"--scan-log", zok_log, program});
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;

    std::vector<std::string> by_openocd, by_zok;
    std::istringstream openocd_lines(read_text(openocd_log));
    std::istringstream zok_lines(read_text(zok_log));
    for (std::string line; std::getline(openocd_lines, line);)
        by_openocd.push_back(line);
    for (std::string line; std::getline(zok_lines, line);)
        by_zok.push_back(line);
    ASSERT_GE(by_openocd.size(), by_zok.size());
    const std::vector<std::string> tail(by_openocd.end() - static_cast<long>(by_zok.size()),
                                        by_openocd.end());
    for (std::size_t i = 0; i < by_zok.size(); ++i)
        ASSERT_EQ(tail[i].substr(0, 200), by_zok[i].substr(0, 200)) << "record " << i + 1;
    EXPECT_EQ(tail, by_zok);
}

// The design-tool files in ../shared/fixtures/svf, each on the chain of its
// one device, without a programmable array. OpenOCD probes the chain at
// init (one DR scan of the IDCODEs, one IR scan) and then plays the file;
// where a check fails it has already queued the scans that follow, so its
// log goes on. Up to zok's last record the two logs are the same, Run-Test/
// Idle runs included: the same states, the same scans, the same TCKs.
struct DesignToolFile {
    const char* svf;
    const char* chain;  // in chains/ beside the files; empty: cpld-prep.toml
    bool pass;
};

class DesignToolFiles : public ::testing::TestWithParam<DesignToolFile> {};

TEST_P(DesignToolFiles, ScanAsUnderOpenOcd) {
    const std::string openocd = find_on_path("openocd");
    if (openocd.empty()) {
        if (std::getenv("CI") != nullptr) FAIL() << "openocd is not on PATH";
        GTEST_SKIP() << "openocd is not on PATH";
    }
    const std::filesystem::path fixtures = ZOK_SVF_FIXTURES;
    ZOK_SKIP_WITHOUT_SHARED_FIXTURES(fixtures);
    const DesignToolFile& c = GetParam();
    const std::string svf = (fixtures / c.svf).string();
    const std::string chain_file =
        *c.chain == '\0' ? ZOK_CPLD_PREP_CHAIN : (fixtures / "chains" / c.chain).string();
    std::string error;
    const auto chain = sim::parse_chain_file(chain_file, error);
    ASSERT_TRUE(chain) << error;
    const TempDir dir;

    SimServer server = start_sim_server(
        {"--chain", chain_file, "--scan-log", dir / "openocd-scan.log", "--serve", ":0"});
    ASSERT_FALSE(server.port.empty());
    // The time-only waits of a file are slept through.
    const ProcessResult played =
        run_openocd(openocd, server, openocd_svf_commands(*chain, svf), 60s);
    EXPECT_EQ(played.exit_code == 0, c.pass) << played.err;
    EXPECT_NE(
        played.err.find(c.pass ? "svf file programmed successfully" : "svf file programmed failed"),
        std::string::npos)
        << played.err;
    EXPECT_TRUE(wait_for_earlier_clients(server, 10s));
    EXPECT_EQ(stop_sim_server(server, SIGTERM).exit_code, 0);

    const ProcessResult compiled = run_process(SVF2ZOK_PATH, {svf, "-o", dir / "file.zok"});
    ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
    const ProcessResult ran =
        run_zok_sim({"--chain", chain_file, "--scan-log", dir / "zok-scan.log", dir / "file.zok"});
    EXPECT_EQ(ran.exit_code == 0, c.pass) << ran.out << ran.err;
    if (!c.pass) {
        // OpenOCD names the line that ends the statement whose check failed;
        // zok's report names the statement's lines, from the COMMENT svf2zok
        // wrote before its scan.
        const std::string said = "tdo check error at line ";
        const std::size_t at = played.err.find(said);
        ASSERT_NE(at, std::string::npos) << played.err;
        const std::string line =
            played.err.substr(at + said.size(), played.err.find('\n', at) - at - said.size());
        const std::string comment = std::string("  comment:  ") + c.svf + ":";
        const std::size_t from = ran.err.find(comment);
        ASSERT_NE(from, std::string::npos) << ran.err;
        const std::string lines =
            ran.err.substr(from + comment.size(), ran.err.find('\n', from) - from - comment.size());
        EXPECT_TRUE(lines == line || lines.ends_with("-" + line))
            << "zok names " << lines << ", OpenOCD " << line;
    }

    std::vector<std::string> by_openocd, by_zok;
    std::istringstream openocd_lines(read_text(dir / "openocd-scan.log"));
    std::istringstream zok_lines(read_text(dir / "zok-scan.log"));
    for (std::string line; std::getline(openocd_lines, line);)
        by_openocd.push_back(line);
    for (std::string line; std::getline(zok_lines, line);)
        by_zok.push_back(line);
    const std::string& name = chain->devices.at(0).name;
    ASSERT_GE(by_openocd.size(), 2 + by_zok.size());
    EXPECT_EQ(by_openocd[0].rfind(name + " DR IDCODE ", 0), 0u) << by_openocd[0].substr(0, 60);
    EXPECT_EQ(by_openocd[1].rfind(name + " IR ", 0), 0u) << by_openocd[1].substr(0, 60);
    for (std::size_t i = 0; i < by_zok.size(); ++i) {
        ASSERT_EQ(by_openocd[2 + i], by_zok[i]) << "scan log record " << i + 1 << " of zok's";
    }
}

const DesignToolFile design_tool_files[] = {
    {"cpld-prep_erasecpld.svf", "", true},
    {"cpld-prep_hardware.svf", "", false},
    {"atmisp-atf1508.svf", "atf1508.toml", false},
    {"quartus20-epm240.svf", "epm240.toml", false},
};

INSTANTIATE_TEST_SUITE_P(Svf, DesignToolFiles, ::testing::ValuesIn(design_tool_files),
                         [](const auto& param_info) {
                             std::string name = param_info.param.svf;
                             name.resize(name.size() - 4);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace zok::test

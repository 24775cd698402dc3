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
#include "support/svf_test_name.h"
#include "support/temp_dir.h"

namespace zok::test {
namespace {

using namespace std::chrono_literals;

// What the two players' runs of one SVF file gave.
struct BothWays {
    ProcessResult played;  // OpenOCD's
    ProcessResult ran;     // zok-sim's, of the program file
};

// `svf` played both ways, each writing its scan log: by OpenOCD through
// `zok-sim --serve` (killed after `timeout`), then as the program file
// svf2zok compiles from it to `program`, under zok-sim. `chain_args` (a
// --chain) lead both zok-sims' options. Both pass, or neither, as `pass`
// says.
void play_both_ways(const std::string& openocd, const std::string& svf,
                    const sim::ChainConfig& chain, const std::vector<std::string>& chain_args,
                    const std::string& openocd_log, const std::string& program,
                    const std::string& zok_log, std::chrono::milliseconds timeout, bool pass,
                    BothWays* both) {
    std::vector<std::string> serve_args = chain_args;
    serve_args.insert(serve_args.end(), {"--scan-log", openocd_log, "--serve", ":0"});
    SimServer server = start_sim_server(serve_args);
    ASSERT_FALSE(server.port.empty());
    both->played = run_openocd(openocd, server, openocd_svf_commands(chain, svf), timeout);
    EXPECT_EQ(both->played.exit_code == 0, pass) << both->played.err;
    EXPECT_TRUE(wait_for_earlier_clients(server, 10s));
    EXPECT_EQ(stop_sim_server(server, SIGTERM).exit_code, 0);

    const ProcessResult compiled = run_process(SVF2ZOK_PATH, {svf, "-o", program});
    ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
    std::vector<std::string> run_args = chain_args;
    run_args.insert(run_args.end(), {"--scan-log", zok_log, program});
    both->ran = run_zok_sim(run_args);
    EXPECT_EQ(both->ran.exit_code == 0, pass) << both->ran.out << both->ran.err;
}

TEST(SvfOpenOcdAndZok, SameSvfLeavesTheSameScratchValues) {
    std::string openocd;
    ZOK_FIND_OPENOCD_OR_SKIP(openocd);
    const std::string svf = std::string(ZOK_SVF_DIR) + "/default-chain-scratch.svf";
    const sim::ChainConfig& chain = sim::default_chain_config();
    const TempDir dir;
    const std::string openocd_log = dir / "openocd-scan.log";
    const std::string zok_log = dir / "zok-scan.log";
    const std::string program = dir / "default-chain-scratch.zok";
    BothWays both;
    ASSERT_NO_FATAL_FAILURE(
        play_both_ways(openocd, svf, chain, {}, openocd_log, program, zok_log, 20s, true, &both));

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
    std::string openocd;
    ZOK_FIND_OPENOCD_OR_SKIP(openocd);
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
    const std::string program = dir / "forms.zok";
    BothWays both;
    ASSERT_NO_FATAL_FAILURE(
        play_both_ways(openocd, svf, chain, {}, openocd_log, program, zok_log, 20s, true, &both));

    const std::vector<std::string> by_openocd = records(read_text(openocd_log));
    const std::vector<std::string> by_zok = records(read_text(zok_log));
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
    std::string openocd;
    ZOK_FIND_OPENOCD_OR_SKIP(openocd);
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

    // The time-only waits of a file are slept through.
    BothWays both;
    ASSERT_NO_FATAL_FAILURE(play_both_ways(openocd, svf, *chain, {"--chain", chain_file},
                                           dir / "openocd-scan.log", dir / "file.zok",
                                           dir / "zok-scan.log", 60s, c.pass, &both));
    const ProcessResult& played = both.played;
    const ProcessResult& ran = both.ran;
    EXPECT_NE(
        played.err.find(c.pass ? "svf file programmed successfully" : "svf file programmed failed"),
        std::string::npos)
        << played.err;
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

    const std::vector<std::string> by_openocd = records(read_text(dir / "openocd-scan.log"));
    const std::vector<std::string> by_zok = records(read_text(dir / "zok-scan.log"));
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
                         SvfTestName());

}  // namespace
}  // namespace zok::test

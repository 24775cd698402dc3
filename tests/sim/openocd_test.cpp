// SPDX-License-Identifier: Apache-2.0
// OpenOCD, an outside JTAG tool, against `zok-sim --serve` on the default
// chain: it finds the devices as the chain file describes them and plays an
// SVF file of IDCODE checks and SCRATCH writes and read-backs, and it sees a
// wrong TDO value as wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "sim/chain/chain.h"
#include "sim/serve_harness.h"

namespace zok::test {
namespace {

using namespace std::chrono_literals;

const std::string kSvf = std::string(ZOK_SVF_DIR) + "/default-chain-scratch.svf";
// What the SVF file leaves in the SCRATCH registers last.
const std::map<std::string, std::string> kScratchAfterSvf = {
    {"cpld", "5A5A5A5A5A5A5A5A"}, {"fpga", "3C3C3C3C"}, {"flash", "9669"}};

class OpenOcd : public ::testing::Test {
  protected:
    void SetUp() override {
        ZOK_FIND_OPENOCD_OR_SKIP(openocd_);
        dir_ = std::filesystem::temp_directory_path() /
               ("zok-openocd-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        scan_log_ = (dir_ / "scan.log").string();
        server_ = start_sim_server({"--scan-log", scan_log_, "--serve", ":0"});
        ASSERT_FALSE(server_.port.empty());
    }
    void TearDown() override {
        server_.process.reset();  // kills a server a failed test left running
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    ProcessResult openocd(const std::vector<std::string>& commands) {
        return run_openocd(openocd_, server_, commands, 20s);
    }
    std::vector<std::string> svf_commands(const std::string& svf) const {
        return openocd_svf_commands(chain_, svf);
    }
    std::string stop_and_read_scan_log() {
        EXPECT_TRUE(wait_for_earlier_clients(server_, 10s));
        const ProcessResult r = stop_sim_server(server_, SIGTERM);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return read_text(scan_log_);
    }

    const sim::ChainConfig& chain_ = sim::default_chain_config();
    std::string openocd_;
    std::filesystem::path dir_;
    std::string scan_log_;
    SimServer server_;
};

// With no taps declared OpenOCD probes the chain itself: one IDCODE per
// device from the DR scan after reset, and each IR length from where the
// captured ...01 patterns start.
TEST_F(OpenOcd, FindsEveryDeviceWithItsIdcodeAndIrLength) {
    const ProcessResult r = openocd({"init", "scan_chain", "shutdown"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The rows of OpenOCD's scan_chain table, e.g.
    // " 0 auto0.tap    Y     0x3c4d5e6f 0x00000000     4 0x01  0x03".
    std::vector<std::pair<std::string, unsigned>> found;
    std::istringstream lines(r.err);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        unsigned index = 0;
        unsigned ir_length = 0;
        std::string tap, enabled, idcode, expected;
        if (!(words >> index >> tap >> enabled >> idcode >> expected >> ir_length)) continue;
        if (tap.size() < 4 || tap.substr(tap.size() - 4) != ".tap" || enabled != "Y") continue;
        found.emplace_back(idcode, ir_length);
    }
    std::vector<std::pair<std::string, unsigned>> want;
    for (auto d = chain_.devices.rbegin(); d != chain_.devices.rend(); ++d) {
        char idcode[16];
        std::snprintf(idcode, sizeof idcode, "0x%08x", d->idcode.value_or(0));
        want.emplace_back(idcode, d->ir_length);
    }
    EXPECT_EQ(found, want) << r.err;
}

TEST_F(OpenOcd, PlaysTheSvfFileWithSuccess) {
    const ProcessResult r = openocd(svf_commands(kSvf));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The declared IDCODEs checked at init, then every TDO of the file.
    for (const auto& d : chain_.devices) {
        EXPECT_NE(r.err.find("JTAG tap: " + d.name + ".tap tap/device found"), std::string::npos)
            << d.name << "\n"
            << r.err;
    }
    EXPECT_NE(r.err.find("svf file programmed successfully"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("tdo check error"), std::string::npos) << r.err;
    EXPECT_EQ(scratch_values(stop_and_read_scan_log(), chain_), kScratchAfterSvf);
}

TEST_F(OpenOcd, ReportsAWrongTdoValue) {
    // The fpga's read-back, alone between the others in BYPASS, one bit off.
    std::string svf = read_text(kSvf);
    const std::string good = "SDR 32 TDI (C0FFEE11) TDO (76543210);";
    const std::size_t at = svf.find(good);
    ASSERT_NE(at, std::string::npos);
    svf.replace(at, good.size(), "SDR 32 TDI (C0FFEE11) TDO (76543211);");
    const long line = 1 + std::count(svf.begin(), svf.begin() + static_cast<long>(at), '\n');
    const std::string path = (dir_ / "wrong-tdo.svf").string();
    std::ofstream(path) << svf;

    const ProcessResult r = openocd(svf_commands(path));
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("tdo check error at line " + std::to_string(line)), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("svf file programmed successfully"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zok::test

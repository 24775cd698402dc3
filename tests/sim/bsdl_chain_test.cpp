// SPDX-License-Identifier: Apache-2.0
// A board described by nothing but three real BSDL files: an SVF file that
// reads each device's IDCODE and shifts its boundary register with SAMPLE
// passes when svf2zok compiles it and zok-sim plays it, fails when one
// expected bit is changed, and passes with OpenOCD against `zok-sim --serve`
// on the same chain, both players making the same scans.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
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
namespace fs = std::filesystem;

const std::string kSvf = std::string(ZOK_SVF_DIR) + "/bsdl-chain-sample.svf";
const char* const kParts[] = {"atmel_atf1502as_j44.bsd", "st_stm32l431_433_443_lqfp64.bsdl",
                              "xilinx_xc7s50_csga324.bsdl"};

// Where the `digit`th hexadecimal digit (0 the first) of the `tdo`th
// "TDO (...)" (0 the first) of `svf` stands; npos when there is none.
std::size_t tdo_digit(const std::string& svf, int tdo, int digit) {
    std::size_t at = 0;
    for (int i = 0; i <= tdo; ++i) {
        at = svf.find("TDO (", i == 0 ? 0 : at + 1);
        if (at == std::string::npos) return at;
    }
    // The long values run over several lines.
    for (at += 5; at < svf.size() && svf[at] != ')'; ++at) {
        if (std::isxdigit(static_cast<unsigned char>(svf[at])) != 0 && digit-- == 0) return at;
    }
    return std::string::npos;
}

class BsdlChain : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path fixtures = ZOK_BSDL_FIXTURES;
        ZOK_SKIP_WITHOUT_SHARED_FIXTURES(fixtures);
        std::string text = "# The board: three parts, nearest TDI first.\n";
        for (const char* part : kParts)
            text.append("[[device]]\nbsdl = \"").append((fixtures / part).string()).append("\"\n");
        chain_ = dir_.write("board.toml", text);
        std::string error;
        auto config = sim::parse_chain_file(chain_, error);
        ASSERT_TRUE(config) << error;
        config_ = *config;
    }

    // svf2zok, then zok-sim on the chain with a scan log.
    ProcessResult compile_and_play(const std::string& svf, const std::string& scan_log) {
        const std::string program = dir_ / "board.zok";
        const ProcessResult compiled = run_process(SVF2ZOK_PATH, {svf, "-o", program});
        EXPECT_EQ(compiled.exit_code, 0) << compiled.err;
        return run_zok_sim({"--chain", chain_, "--scan-log", scan_log, program});
    }

    TempDir dir_;
    std::string chain_;
    sim::ChainConfig config_;
};

TEST_F(BsdlChain, BothPlayersPassTheSvfWithTheSameScans) {
    const std::string zok_log = dir_ / "zok-scan.log";
    const ProcessResult played = compile_and_play(kSvf, zok_log);
    EXPECT_EQ(played.exit_code, 0) << played.out << played.err;
    const std::vector<std::string> by_zok = scans(read_text(zok_log));
    for (const sim::DeviceConfig& device : config_.devices) {
        const std::string whole_chain = device.name + " DR BOUNDARY 1142 ";
        EXPECT_NE(read_text(zok_log).find(whole_chain), std::string::npos) << whole_chain;
    }

    std::string openocd;
    ZOK_FIND_OPENOCD_OR_SKIP(openocd);
    const std::string openocd_log = dir_ / "openocd-scan.log";
    SimServer server =
        start_sim_server({"--chain", chain_, "--scan-log", openocd_log, "--serve", ":0"});
    ASSERT_FALSE(server.port.empty());
    const ProcessResult r = run_openocd(openocd, server, openocd_svf_commands(config_, kSvf), 20s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const sim::DeviceConfig& device : config_.devices) {
        EXPECT_NE(r.err.find("JTAG tap: " + device.name + ".tap tap/device found"),
                  std::string::npos)
            << device.name << "\n"
            << r.err;
    }
    EXPECT_NE(r.err.find("svf file programmed successfully"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("tdo check error"), std::string::npos) << r.err;
    // OpenOCD may exit with its last bytes still unread by the server, and a
    // stop signal drops them: the last scan would be missing from the log.
    EXPECT_TRUE(wait_for_earlier_clients(server, 10s));
    EXPECT_EQ(stop_sim_server(server, SIGTERM).exit_code, 0);

    // Scan for scan the same, once OpenOCD's own probing at init is past.
    const std::vector<std::string> by_openocd = scans(read_text(openocd_log));
    ASSERT_GE(by_openocd.size(), by_zok.size());
    EXPECT_EQ(std::vector<std::string>(by_openocd.end() - static_cast<long>(by_zok.size()),
                                       by_openocd.end()),
              by_zok);
}

TEST_F(BsdlChain, OneExpectedBitChangedFails) {
    struct Case {
        const char* what;
        int tdo;    // which TDO of the file, 0 for the first
        int digit;  // which of its hexadecimal digits, 0 for the first
    };
    const Case cases[] = {
        {"bit 0 of the first device's IDCODE", 1, 7},
        {"a boundary bit of the first device, the highest of the chain", 4, 0},
        {"a boundary bit of the third device, the lowest of the chain", 4, 285},
        {"a boundary bit of the second device, alone between the others", 6, 58},
    };
    const std::string svf = read_text(kSvf);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t at = tdo_digit(svf, c.tdo, c.digit);
        ASSERT_NE(at, std::string::npos);
        std::string changed = svf;
        changed[at] = "0123456789ABCDEF"[std::stoi(svf.substr(at, 1), nullptr, 16) ^ 1];
        const ProcessResult r =
            compile_and_play(dir_.write("changed.svf", changed), dir_ / "changed-scan.log");
        EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
        EXPECT_NE(r.out.find("Failed due to verification fail"), std::string::npos) << r.out;
    }
}

// svf2zok --chain --device on a chain of BSDL devices: a file written for
// the second device alone runs on the whole chain, the others held in
// BYPASS by patterns of their own IR lengths.
TEST_F(BsdlChain, Svf2zokAimsAFileAtOneDevice) {
    const std::string one = dir_.write(
        "one.svf",
        "STATE RESET;\n"
        "SIR 5 TDI (01) TDO (01) MASK (03);\n"  // IDCODE
        "SDR 32 TDI (00000000) TDO (06435041) MASK (0FFFFFFF);\n"
        "SIR 5 TDI (02) TDO (01) MASK (03);\n"  // SAMPLE
        "SDR 234 TDI (2AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA);\n"
        "SDR 234 TDI (0) TDO (2AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA);\n");
    for (const char* device : {"STM32L431_433_443_LQFP64", "1"}) {
        SCOPED_TRACE(device);
        const std::string program = dir_ / "one.zok";
        const ProcessResult compiled =
            run_process(SVF2ZOK_PATH, {"--chain", chain_, "--device", device, one, "-o", program});
        ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
        const std::string log = dir_ / "one-scan.log";
        const ProcessResult played = run_zok_sim({"--chain", chain_, "--scan-log", log, program});
        EXPECT_EQ(played.exit_code, 0) << played.out << played.err;
        const std::string scans = read_text(log);
        for (const char* record : {"F1502AS_J44 DR BYPASS 236 ", "XC7S50_CSGA324 DR BYPASS 236 ",
                                   "STM32L431_433_443_LQFP64 DR BOUNDARY 236 "}) {
            EXPECT_NE(scans.find(record), std::string::npos) << record << "\n" << scans;
        }
    }
}

// The chain's warnings reach svf2zok's user too.
TEST(BsdlChainWarnings, Svf2zokShowsThem) {
    const TempDir dir;
    const std::string bsdl = dir.write(
        "part.bsd",
        "entity PART is\n attribute INSTRUCTION_LENGTH of PART : entity is 4;\n"
        " attribute INSTRUCTION_OPCODE of PART : entity is \"BYPASS (1111), DBG (0100)\";\n"
        " attribute REGISTER_ACCESS of PART : entity is \"DBGREG (DBG)\";\nend PART;\n");
    const std::string chain =
        dir.write("chain.toml", "[[device]]\nbsdl = \"part.bsd\"\n[[device]]\nir_length = 8\n");
    const std::string svf = dir.write("dbg.svf", "SIR 4 TDI (4);\nSDR 1 TDI (1);\n");
    const ProcessResult r = run_process(
        SVF2ZOK_PATH, {"--chain", chain, "--device", "PART", svf, "-o", dir / "dbg.zok"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(
        r.err.find("svf2zok: --chain: " + bsdl + ":4: warning: register DBGREG has no length"),
        std::string::npos)
        << r.err;
}

TEST_F(BsdlChain, DescribeGivesTheSameChain) {
    const ProcessResult r = run_zok_sim({"--chain", chain_, "--describe"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string error;
    const auto described = sim::parse_chain_text(r.out, "described.toml", error);
    ASSERT_TRUE(described) << error << "\n" << r.out;
    EXPECT_TRUE(*described == config_) << r.out;
}

}  // namespace
}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
// openFPGALoader, a JTAG tool nobody here wrote, as a client of
// `zok-sim --serve-xvc` (its xvc-client cable) on chains of a part it
// knows, built from the part's BSDL file: it detects every device, and the
// SVF file it plays leaves the same scans on the chain as svf2zok's program
// file under zok-sim.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/serve_harness.h"
#include "support/temp_dir.h"

namespace zok::test {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kPart =
    std::filesystem::path(ZOK_SHARED_FIXTURES) / "bsdl" / "xilinx_xc7s50_csga324.bsdl";

class OpenFpgaLoader : public ::testing::Test {
  protected:
    void SetUp() override {
        ZOK_FIND_TOOL_OR_SKIP(loader_, "openFPGALoader", " (Debian package openfpgaloader)");
        if (!std::filesystem::exists(kPart)) GTEST_SKIP() << "no " << kPart;
    }

    // A chain of `count` of the part, named part0, part1, ...
    std::string chain_of(int count) const {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "[[device]]\nbsdl = \"" + kPart.string() + "\"\nname = \"part" +
                    std::to_string(i) + "\"\n";
        return dir_.write("chain.toml", text);
    }

    ProcessResult run_loader(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"-c",         "xvc-client", "--ip",
                                        server_.host, "--port",     server_.port};
        all.insert(all.end(), args.begin(), args.end());
        BackgroundProcess loader(loader_, all, dir_.path().string());
        ProcessResult r = loader.wait(30s);
        EXPECT_FALSE(loader.timed_out()) << "openFPGALoader was stopped after its time ran out";
        return r;
    }

    void serve(const std::string& chain) {
        server_ = start_sim_server(
            {"--chain", chain, "--scan-log", dir_ / "served.log", "--serve-xvc", ":0"},
            "XVC server on ");
        ASSERT_FALSE(server_.port.empty());
    }
    std::string stop_and_read_scan_log() {
        // The server serves one client at a time: a new client's getinfo:
        // is answered once the loader's session is over.
        {
            BitbangClient client(server_.address);
            client.send_all("getinfo:");
            EXPECT_FALSE(client.read(1, 10s).empty());
        }
        EXPECT_EQ(stop_sim_server(server_, SIGTERM).exit_code, 0);
        return read_text(dir_ / "served.log");
    }

    std::string loader_;
    TempDir dir_;
    SimServer server_;
};

TEST_F(OpenFpgaLoader, DetectsEveryDeviceOfTheChain) {
    serve(chain_of(2));
    const ProcessResult r = run_loader({"--detect"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("detected xvcServer version v1.0"), std::string::npos) << all;
    for (const char* index : {"index 0:", "index 1:"})
        EXPECT_NE(all.find(index), std::string::npos) << all;
    std::size_t models = 0;
    for (std::size_t at = all.find("model  xc7s50"); at != std::string::npos;
         at = all.find("model  xc7s50", at + 1))
        ++models;
    EXPECT_EQ(models, 2u) << all;
    // Its probe is one DR scan of the IDCODEs after a reset.
    const std::vector<std::string> scans_seen = scans(stop_and_read_scan_log());
    ASSERT_EQ(scans_seen.size(), 2u);
    EXPECT_EQ(scans_seen[0].rfind("part0 DR IDCODE ", 0), 0u) << scans_seen[0];
}

TEST_F(OpenFpgaLoader, PlaysAnSvfFileWithTheScansOfSvf2zokUnderZokSim) {
    const std::string chain = chain_of(1);
    const std::string svf = dir_.write("part.svf",
                                       "TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\n"
                                       "STATE IDLE;\n"
                                       "SIR 6 TDI (09);\n"
                                       "SDR 32 TDI (00000000) TDO (0362F093) MASK (0FFFFFFF);\n"
                                       "SIR 6 TDI (08);\n"
                                       "SDR 32 TDI (FFFFFFFF) TDO (00000000);\n"
                                       "RUNTEST 100 TCK;\n"
                                       "SIR 6 TDI (3F) TDO (01) MASK (03);\n"
                                       "SDR 8 TDI (A5) TDO (4A);\n"
                                       "SIR 6 TDI (09);\n");
    serve(chain);
    const ProcessResult played = run_loader({svf});
    EXPECT_EQ(played.exit_code, 0) << played.out << played.err;
    const std::vector<std::string> by_loader = scans(stop_and_read_scan_log());

    const ProcessResult compiled = run_process(SVF2ZOK_PATH, {svf, "-o", dir_ / "part.zok"});
    ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
    const ProcessResult ran =
        run_zok_sim({"--chain", chain, "--scan-log", dir_ / "zok.log", dir_ / "part.zok"});
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    std::vector<std::string> by_zok = scans(read_text(dir_ / "zok.log"));
    // openFPGALoader 0.10 exits with the TMS moves after a file's last scan
    // still unsent, so that scan never completes on the chain: the file
    // ends with an IR scan that is not compared.
    ASSERT_FALSE(by_zok.empty());
    by_zok.pop_back();
    // The loader probes the chain before it plays the file.
    ASSERT_GE(by_loader.size(), by_zok.size());
    EXPECT_EQ(std::vector<std::string>(by_loader.end() - static_cast<long>(by_zok.size()),
                                       by_loader.end()),
              by_zok);
}

}  // namespace
}  // namespace zok::test

// One SVF file, two players: OpenOCD through `zok-sim --serve`, and the
// program file svf2zok compiles from it under zok-sim. Both pass, and both
// leave the same values in the SCRATCH registers of the default chain.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/chain/chain.h"
#include "sim/serve_harness.h"
#include "support/process.h"

namespace zok::test {
namespace {

using namespace std::chrono_literals;

// The IR and DR scans of a scan log, Run-Test/Idle runs left out: how long
// a player idles between scans is its own choice.
std::vector<std::string> scans(const std::string& scan_log) {
    std::vector<std::string> lines;
    std::istringstream in(scan_log);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("idle ", 0) != 0) lines.push_back(line);
    return lines;
}

TEST(SvfOpenOcdAndZok, SameSvfLeavesTheSameScratchValues) {
    const std::string openocd = find_on_path("openocd");
    if (openocd.empty()) {
        if (std::getenv("CI") != nullptr) FAIL() << "openocd is not on PATH";
        GTEST_SKIP() << "openocd is not on PATH";
    }
    const std::string svf = std::string(ZOK_SVF_DIR) + "/default-chain-scratch.svf";
    const sim::ChainConfig& chain = sim::default_chain_config();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zok-svf-both-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string openocd_log = (dir / "openocd-scan.log").string();
    const std::string zok_log = (dir / "zok-scan.log").string();
    const std::string program = (dir / "default-chain-scratch.zok").string();

    SimServer server = start_sim_server({"--scan-log", openocd_log, "--serve", ":0"});
    ASSERT_FALSE(server.port.empty());
    std::vector<std::string> commands = openocd_taps(chain);
    commands.push_back("init");
    commands.push_back("svf -quiet " + svf);
    commands.push_back("shutdown");
    const ProcessResult played = run_openocd(openocd, server, commands, 20s);
    EXPECT_EQ(played.exit_code, 0) << played.err;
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
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zok::test

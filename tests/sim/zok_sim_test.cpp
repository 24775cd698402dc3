// SPDX-License-Identifier: Apache-2.0
// zok-sim's own options, run as a process.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/chain/chain.h"
#include "support/background_process.h"
#include "support/process.h"
#include "support/program_builder.h"
#include "support/temp_dir.h"

namespace zok::test {
namespace {

TEST(ZokSim, HelpNamesEveryOption) {
    const ProcessResult r = run_zok_sim({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char* option :
         {"--chain", "--trace", "--scan-log", "--summary", "--help", "--version"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run_zok_sim({"--version"}).out.rfind("zok-sim 12.1\n", 0), 0u);
}

TEST(ZokSim, ChainFileFromExamplesRuns) {
    const ProcessResult r =
        run_zok_sim({"--chain", std::string(ZOK_SOURCE_DIR) + "/examples/two-devices.toml",
                     "--summary", "examples/demo.zok"},
                    ZOK_BUILD_DIR);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // 400 MHz and 120 cycles a port access, as the file says: 992 * 120 +
    // 3213 * 1000 cycles.
    EXPECT_EQ(
        r.err,
        "zok-sim: 130 TCK cycles, 992 port accesses, 3213 MSR accesses, 8.330 ms target time\n");
}

TEST(ZokSim, SummaryIsOneLineOnStandardError) {
    const ProcessResult r = run_zok_sim({"--summary", "examples/demo.zok"}, ZOK_BUILD_DIR);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(
        r.err,
        "zok-sim: 130 TCK cycles, 992 port accesses, 4013 MSR accesses, 8.224 ms target time\n");
    EXPECT_EQ(r.out.find("zok-sim:"), std::string::npos);
}

TEST(ZokSim, ScanLogShowsWhatTheDevicesSaw) {
    const ProcessResult r = run_zok_sim({"--scan-log", "-", "examples/scratch.zok"}, ZOK_BUILD_DIR);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("fpga DR SCRATCH 34 in 0x2970FC03E"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("flash DR IDCODE 96 in "), std::string::npos);
}

// Data register scans of 64 bits, then, with `delays`, that many of the
// longest DELAY: half a minute of simulated time each, a few seconds of the
// machine's.
Bytes scans_then_delays(int scans, int delays) {
    Bytes body = cat({{0xF2, 0x02, 0x01, 0x19}, number(64)});  // ENDDR IDLE, SCANSIZE 64
    for (int k = 0; k < scans; ++k) {
        const Bytes tdi(8, static_cast<std::uint8_t>(k * 17 + 1));
        body = cat({body, {0x12}, number(64), {0x13}, tdi, {0x70}});
    }
    for (int i = 0; i < delays; ++i)
        body = cat({body, {0x1A}, number(0xFFFF)});
    body.push_back(0x7F);
    return sealed_file(body);
}

// A run stopped by a signal keeps the scan log of every scan completed so
// far, whole lines only, and the signal ends the process as it would have.
TEST(ZokSim, ScanLogSurvivesASignal) {
    const TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string whole_run = dir / "scans.zok";
    const std::string stopped_run = dir / "scans-then-waits.zok";
    for (const auto& [path, delays] : {std::pair{whole_run, 0}, std::pair{stopped_run, 40}}) {
        const Bytes bytes = scans_then_delays(3, delays);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        ASSERT_EQ(std::fclose(f), 0);
    }
    const ProcessResult reference = run_zok_sim({"--scan-log", "-", whole_run});
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    ASSERT_NE(reference.err, "");

    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string log = dir / "scan.log";
        BackgroundProcess run(ZOK_SIM_PATH, {"--scan-log", log, stopped_run});
        // The scans take a few milliseconds of processor time; by a quarter
        // of a second the run waits in its first DELAY.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (run.running() && run.cpu_seconds() < 0.25 &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(run.running()) << "the run ended before its waits";
        run.send_signal(signal);
        const ProcessResult r = run.wait(std::chrono::seconds(10));
        EXPECT_EQ(r.exit_code, 128 + signal);
        EXPECT_EQ(read_file(log), reference.err);
    }
}

// The trace and the scan log on standard error together, both long enough
// to go out in many pieces: every line of each is whole, and each is what
// it is alone.
TEST(ZokSim, TraceAndScanLogShareStandardErrorLineByLine) {
    const std::string file = write_temp(scans_then_delays(1000, 0), "scans.zok");
    auto run = [&file](std::vector<std::string> args) {
        args.push_back(file);
        const ProcessResult r = run_zok_sim(args);
        EXPECT_EQ(r.exit_code, 0);
        return r.err;
    };
    const std::string trace = run({"--trace", "-"});
    const std::string scan_log = run({"--scan-log", "-"});
    std::istringstream both(run({"--trace", "-", "--scan-log", "-"}));
    std::string trace_lines;
    std::string scan_log_lines;
    for (std::string line; std::getline(both, line);) {
        const bool traced = line.size() > 3 && line[2] == ' ' &&
                            (line.rfind("PO ", 0) == 0 || line.rfind("PI ", 0) == 0 ||
                             line.rfind("MR ", 0) == 0 || line.rfind("MW ", 0) == 0);
        (traced ? trace_lines : scan_log_lines) += line + "\n";
    }
    EXPECT_GT(scan_log.size(), std::size_t{2 * 64 * 1024});
    EXPECT_EQ(trace_lines, trace);
    EXPECT_EQ(scan_log_lines, scan_log);
}

TEST(ZokSim, UnusableChainFilesExitTwoBeforeAnyRun) {
    struct Case {
        const char* toml;
        const char* where;  // what the message must name
    };
    const Case cases[] = {
        {"[[device]]\nir_length = 1\n", ":2: device[0].ir_length"},
        {"[[device]]\nir_length = 4\ncolour = 3\n", ":3: device[0].colour"},
        {"[board]\ngpio_base = 0x6100\n[[device]]\nir_length = 4\nidcode = 0x1000\n",
         ":5: device[0].idcode"},
        {"[[device]]\nir_length = 4\n[device.instructions]\nSCRATCH = 0x20\n", ":4:"},
        {"[[device]]\nir_length = 4\n[device.instructions]\nIDCODE = 0x1\n", ":4:"},
        {"[[device]\n", ":1:"},
        // Free MSR accesses would leave the cycle counter standing: the run would hang.
        {"[board]\nmsr_cycles = 0\n", ":2: board.msr_cycles: 0 is outside 1 to 65535"},
    };
    for (const Case& c : cases) {
        const Bytes text(c.toml, c.toml + std::string(c.toml).size());
        const std::string path = write_temp(text, "chain.toml");
        const ProcessResult r = run_zok_sim({"--chain", path, "examples/demo.zok"}, ZOK_BUILD_DIR);
        EXPECT_EQ(r.exit_code, 2) << c.toml;
        EXPECT_EQ(r.out, "") << c.toml;
        EXPECT_NE(r.err.find("zok-sim: --chain: " + path + c.where), std::string::npos)
            << c.toml << "\n"
            << r.err;
    }
    const ProcessResult missing = run_zok_sim({"--chain", "/nonexistent/chain.toml", "x.zok"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("/nonexistent/chain.toml"), std::string::npos);
    // Endless input is read no further than the largest chain file.
    const ProcessResult endless = run_zok_sim({"--chain", "/dev/zero", "x.zok"});
    EXPECT_EQ(endless.exit_code, 2);
    EXPECT_EQ(endless.err,
              "zok-sim: --chain: /dev/zero: larger than 16 MiB: no chain file is that large\n");
}

// --describe prints the chain a run would use, as a chain file that reads
// back to the same chain.
TEST(ZokSim, DescribePrintsTheChainAsAChainFile) {
    const TempDir dir;
    const std::string chain = dir.write("chain.toml",
                                        "[board]\nmsr_cycles = 10\n[[device]]\nir_length = 5\n"
                                        "instructions = { SAMPLE = [1, 2], PRELOAD = 1 }\n"
                                        "selects = { SAMPLE = \"B\", PRELOAD = \"B\" }\n"
                                        "registers = { B = 7 }\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string chain_file;  // what the output must read as
    };
    const Case cases[] = {
        {"the default chain", {"--describe"}, std::string(sim::default_chain_text())},
        {"a chain file", {"--chain", chain, "--describe"}, read_file(chain)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = run_zok_sim(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string error;
        const auto printed = sim::parse_chain_text(r.out, "out.toml", error);
        ASSERT_TRUE(printed) << error << "\n" << r.out;
        const auto expected = sim::parse_chain_text(c.chain_file, "in.toml", error);
        ASSERT_TRUE(expected) << error;
        EXPECT_TRUE(*printed == *expected) << r.out;
    }
}

// A BSDL device's warning goes to standard error and the run goes on; a
// fault of the BSDL file stops it like any chain file fault.
TEST(ZokSim, BsdlWarningsAndFaults) {
    const TempDir dir;
    const std::string bsdl = dir.write(
        "part.bsd",
        "entity PART is\n attribute INSTRUCTION_LENGTH of PART : entity is 4;\n"
        " attribute INSTRUCTION_OPCODE of PART : entity is \"BYPASS (1111), DBG (0100)\";\n"
        " attribute REGISTER_ACCESS of PART : entity is \"DBGREG (DBG)\";\nend PART;\n");
    const std::string good = dir.write("good.toml", "[[device]]\nbsdl = \"part.bsd\"\n");
    ProcessResult r = run_zok_sim({"--chain", good, "examples/demo.zok"}, ZOK_BUILD_DIR);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "zok-sim: --chain: " + bsdl +
                         ":4: warning: register DBGREG has no length in the file; it is modelled "
                         "as 1 bit (give registers.DBGREG beside bsdl)\n");

    const std::string bad = dir.write("bad.toml",
                                      "[[device]]\nbsdl = \"part.bsd\"\nidcode = 0x00000001\n"
                                      "[device.instructions]\nIDCODE = [0x1, 0x10]\n");
    r = run_zok_sim({"--chain", bad, "examples/demo.zok"}, ZOK_BUILD_DIR);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("zok-sim: --chain: " + bad +
                         ":5: device[0].instructions.IDCODE: opcode 0x10 does not fit ir_length 4"),
              std::string::npos)
        << r.err;
}

TEST(ZokSim, DescribeRunsNothing) {
    const TempDir dir;
    const std::string trace = dir / "trace.txt";
    const std::vector<std::vector<std::string>> cases = {
        {"--describe", "--trace", trace},    {"--describe", "--scan-log", trace},
        {"--describe", "--summary"},         {"--describe", "--serve", ":0"},
        {"--describe", "examples/demo.zok"}, {"--describe", "--", "examples/demo.zok"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[1]);
        const ProcessResult r = run_zok_sim(args, ZOK_BUILD_DIR);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("zok-sim: --describe: runs nothing, yet "), std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(trace));
    }
}

}  // namespace
}  // namespace zok::test

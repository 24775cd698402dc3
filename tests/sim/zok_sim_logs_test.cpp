// SPDX-License-Identifier: Apache-2.0
// zok-sim's logs (--trace, --scan-log, --vcd, --report) as an operator at
// the line meets them: followed with tail -f while a run goes on, never
// written over an input or over each other, and a failed write named.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/background_process.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/zasm_prelude.h"

namespace zok::test {
namespace {

namespace fs = std::filesystem;

const std::string PRELUDE = zasm_prelude(64);

// `scans` IDCODE reads of the default chain, each its own record.
std::string scans_source(unsigned scans) {
    std::string source = PRELUDE;
    for (unsigned i = 0; i < scans; ++i)
        source += "sdr 96\n    tdi 00*12\nenddata\n";
    return source + "endfile\n";
}

void assemble(const TempDir& dir, const std::string& source, const std::string& name) {
    const std::string zasm = dir.write(name + ".zasm", source);
    const ProcessResult r = run_process(ZOKASM_PATH, {zasm, "-o", dir / name});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// The process has stopped (SIGSTOP): every write it made is complete.
bool stopped(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t state = stat.rfind(')');
    return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] == 'T';
}

// Each log holds whole records while the run is still going: what tail -f
// shows. The run is frozen the moment all four have something, read, and
// killed; it never reaches its end.
TEST(ZokSimLogs, GrowWhileTheRunGoes) {
    const TempDir dir;
    assemble(dir, scans_source(2), "first.zok");
    assemble(dir, scans_source(200000), "long.zok");
    BackgroundProcess run(ZOK_SIM_PATH,
                          {"--trace", "trace.txt", "--scan-log", "scan.log", "--vcd", "run.vcd",
                           "--report", "report.jsonl", "first.zok", "long.zok"},
                          dir.path().string());
    const char* logs[] = {"trace.txt", "scan.log", "run.vcd", "report.jsonl"};
    const auto all_started = [&] {
        for (const char* log : logs) {
            std::error_code error;
            if (fs::file_size(dir / log, error) == 0 || error) return false;
        }
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!all_started() && run.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run.send_signal(SIGSTOP);
    while (!stopped(run.pid()) && run.running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(run.running()) << "the run ended before its logs were seen";
    ASSERT_TRUE(all_started());
    for (const char* log : logs) {
        const std::string text = read_file(dir / log);
        ASSERT_FALSE(text.empty()) << log;
        EXPECT_EQ(text.back(), '\n') << log << ": a record is cut";
    }
    EXPECT_EQ(read_file(dir / "trace.txt").rfind("MR ", 0), 0u);
    EXPECT_EQ(read_file(dir / "scan.log")
                  .rfind("cpld DR IDCODE 96 in 0x000000000000000000000000 out ", 0),
              0u)
        << read_file(dir / "scan.log").substr(0, 200);
    EXPECT_EQ(read_file(dir / "run.vcd").rfind("$version zok-sim ", 0), 0u);
    // The first file's record, and no run record yet.
    const std::string report = read_file(dir / "report.jsonl");
    EXPECT_EQ(report.rfind("{\"record\":\"file\",\"name\":\"first.zok\"", 0), 0u) << report;
    EXPECT_EQ(report.find("\"record\":\"run\""), std::string::npos) << report;
    // Killed mid-run: the report keeps its whole records and gets no run
    // record, not a part of one.
    run.send_signal(SIGKILL);
    run.send_signal(SIGCONT);
    run.wait(std::chrono::seconds(20));
    EXPECT_EQ(read_file(dir / "report.jsonl"), report);
}

// A log is an output like any other: it may not overwrite what the run
// reads, and two logs may not share one file.
TEST(ZokSimLogs, NeverOverAnInputOrEachOther) {
    const TempDir dir;
    assemble(dir, scans_source(1), "run.zok");
    const std::string bsdl_text =
        "entity PART is\n attribute INSTRUCTION_LENGTH of PART : entity is 4;\n"
        " attribute INSTRUCTION_OPCODE of PART : entity is \"BYPASS (1111), IDCODE (0001)\";\n"
        " attribute IDCODE_REGISTER of PART : entity is \"00010010001101000101011001111001\";\n"
        "end PART;\n";
    dir.write("part.bsd", bsdl_text);
    const std::string chain_text = "[[device]]\nbsdl = \"part.bsd\"\n";
    dir.write("board.toml", chain_text);
    dir.write("old.txt", "an earlier log\n");
    fs::create_symlink("old.txt", dir / "link.txt");
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string message;  // empty: the run goes ahead
    };
    const Case cases[] = {
        {"--trace onto the BSDL file",
         {"--chain", "board.toml", "--trace", "part.bsd"},
         "zok-sim: --trace: cannot write part.bsd: it is an input file\n"},
        {"--scan-log onto the BSDL file",
         {"--chain", "board.toml", "--scan-log", "./part.bsd"},
         "zok-sim: --scan-log: cannot write ./part.bsd: it is an input file\n"},
        {"--vcd onto the BSDL file",
         {"--chain", "board.toml", "--vcd", "part.bsd"},
         "zok-sim: --vcd: cannot write part.bsd: it is an input file\n"},
        {"--report onto the BSDL file",
         {"--chain", "board.toml", "--report", "part.bsd"},
         "zok-sim: --report: cannot write part.bsd: it is an input file\n"},
        {"--vcd onto the chain file",
         {"--chain", "board.toml", "--vcd", "board.toml"},
         "zok-sim: --vcd: cannot write board.toml: it is an input file\n"},
        {"two logs, one new name",
         {"--trace", "both.txt", "--scan-log", "both.txt"},
         "zok-sim: --scan-log: cannot write both.txt: --trace writes it too\n"},
        {"three logs, one file through a link",
         {"--trace", "old.txt", "--scan-log", "new.txt", "--vcd", "link.txt"},
         "zok-sim: --vcd: cannot write link.txt: --trace writes it too\n"},
        {"the report and a log",
         {"--vcd", "new.txt", "--report", "./new.txt"},
         "zok-sim: --report: cannot write ./new.txt: --vcd writes it too\n"},
        {"standard error twice", {"--trace", "-", "--scan-log", "-"}, ""},
        {"a device twice", {"--trace", "/dev/null", "--vcd", "/dev/null"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = c.args;
        args.push_back("run.zok");
        const ProcessResult r = run_zok_sim(args, dir.path().string());
        if (c.message.empty()) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "") << "nothing ran";
        EXPECT_EQ(read_file(dir / "part.bsd"), bsdl_text);
        EXPECT_EQ(read_file(dir / "board.toml"), chain_text);
        EXPECT_EQ(read_file(dir / "old.txt"), "an earlier log\n");
        EXPECT_FALSE(fs::exists(dir / "both.txt"));
        EXPECT_FALSE(fs::exists(dir / "new.txt"));
    }
}

// A log the file system stops taking (here a file size limit, as a full
// disk does) names the reason, and the run's exit code says so.
TEST(ZokSimLogs, AFailedWriteIsNamed) {
    const TempDir dir;
    assemble(dir, scans_source(200), "run.zok");
    for (const char* option : {"--trace", "--scan-log", "--vcd"}) {
        SCOPED_TRACE(option);
        ProcessOptions options;
        options.working_dir = dir.path().string();
        options.file_size_limit = 4096;
        const ProcessResult r = run_process(ZOK_SIM_PATH, {option, "log", "run.zok"}, options);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.out.find("| PASS! |"), std::string::npos);
        EXPECT_NE(
            r.err.find(std::string("zok-sim: ") + option + ": cannot write log: File too large\n"),
            std::string::npos)
            << r.err;
    }
}

}  // namespace
}  // namespace zok::test

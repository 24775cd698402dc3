// Compiled SVF under zok-sim: the scans the devices see equal those of a
// plain reading of the same SVF on the same chain model, the verdict is the
// SVF's, waits are at least as long as asked, the design-tool fixtures run,
// and svf2zok behaves as a command line tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "sim/chain/chain.h"
#include "support/process.h"
#include "svf_reference.h"

namespace {

namespace fs = std::filesystem;
using zok::test::ProcessResult;
using zok::test::run_process;
using zok::test::run_zok_sim;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

class SvfRun : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = fs::temp_directory_path() / ("svf2zok-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    struct SimRun {
        ProcessResult process;
        std::vector<std::string> scan_log;
        double target_ms = -1;
        bool pass() const { return process.exit_code == 0; }
    };

    // Compiles svf and runs it under zok-sim (chain: a TOML file or empty
    // for the default chain).
    SimRun compile_and_run(const std::string& svf, const std::string& chain = "") {
        svf2zok::Result result;
        const auto bytes = svf2zok::compile_text(svf, svf2zok::Options{}, &result);
        EXPECT_TRUE(bytes) << (result.diagnostics.empty() ? "" : result.diagnostics.back().message);
        if (!bytes) return {};
        const fs::path zok = dir_ / "run.zok";
        std::ofstream(zok, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()),
                   static_cast<std::streamsize>(bytes->size()));
        return run(zok, chain);
    }

    SimRun run(const fs::path& zok, const std::string& chain = "") {
        const fs::path log = dir_ / "scan.log";
        std::vector<std::string> args = {"--scan-log", log.string(), "--summary"};
        if (!chain.empty()) args.insert(args.begin(), {"--chain", chain});
        args.push_back(zok.string());
        SimRun r;
        r.process = run_zok_sim(args);
        r.scan_log = lines_of(slurp(log));
        const std::size_t at = r.process.err.find(" ms target time");
        if (at != std::string::npos) {
            const std::size_t start = r.process.err.rfind(' ', at - 1) + 1;
            r.target_ms = std::stod(r.process.err.substr(start, at - start));
        }
        return r;
    }

    // Long scans make long lines: report the first difference, shortened.
    static void expect_same_log(const std::vector<std::string>& actual,
                                const std::vector<std::string>& expected) {
        EXPECT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
            if (actual[i] == expected[i]) continue;
            std::size_t at = 0;
            while (actual[i][at] == expected[i][at])
                ++at;
            const std::size_t from = at < 40 ? 0 : at - 40;
            ADD_FAILURE() << "scan log line " << i + 1 << " differs at character " << at
                          << "\n  compiled:  ..." << actual[i].substr(from, 120)
                          << "\n  reference: ..." << expected[i].substr(from, 120);
            return;
        }
    }

    // The compiled file must make the devices see what the SVF says and
    // give the SVF's verdict.
    void expect_equivalent(const std::string& svf,
                           const std::vector<zok::sim::DeviceConfig>& devices,
                           const std::string& chain = "", bool pass = true) {
        const svf_reference::Outcome expected = svf_reference::run(svf, devices);
        EXPECT_EQ(expected.pass, pass) << "the reference reading disagrees with the test";
        const SimRun actual = compile_and_run(svf, chain);
        expect_same_log(actual.scan_log, expected.scan_log);
        EXPECT_EQ(actual.pass(), expected.pass) << actual.process.out;
        if (!expected.pass) {
            EXPECT_NE(actual.process.out.find("Failed due to verification fail"), std::string::npos)
                << actual.process.out;
        }
    }

    fs::path dir_;
};

const std::vector<zok::sim::DeviceConfig>& default_chain() {
    return zok::sim::default_chain_config().devices;
}

std::vector<std::string> example_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(ZOK_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() == ".svf") names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(SvfRun, ExamplesScanAsTheSvfSaysAndPass) {
    const std::vector<std::string> examples = example_files();
    ASSERT_FALSE(examples.empty());
    for (const std::string& path : examples) {
        SCOPED_TRACE(path);
        expect_equivalent(slurp(path), default_chain());
    }
}

// The forms the examples do not show, on the default chain: every end
// state after each kind of scan, scans from each pause state, RUNTEST in
// each run state, explicit STATE paths and clock runs inside them.
struct EquivalenceCase {
    const char* name;
    const char* svf;
};

class Equivalent : public SvfRun, public ::testing::WithParamInterface<EquivalenceCase> {};

TEST_P(Equivalent, ScanLogAndVerdict) {
    expect_equivalent(GetParam().svf, default_chain());
}

// IR: cpld IDCODE 0x01, fpga 0x09, flash 0x2; SCRATCH 0x10, 0x02, 0x4.
#define IDCODES "SIR 18 TDI (00492) TDO (00411);\n"
#define SCRATCH_IR "SIR 18 TDI (04024) TDO (00411);\n"

const EquivalenceCase equivalence_cases[] = {
    // Leaving Pause-IR passes Update-IR, which latches what the IR
    // captured: after a scan that ends there the instruction is loaded again.
    {"end_states_after_dr",
     SCRATCH_IR "ENDDR DRPAUSE; SDR 112 TDI (0123456789ABCDEF89ABCDEF1234);\n"
                "SDR 112 TDI (1) TDO (0123456789ABCDEF89ABCDEF1234);\n"
                "ENDDR RESET; SDR 112 TDI (2) TDO (1);\n" SCRATCH_IR
                "ENDDR IRPAUSE; SDR 112 TDI (3) TDO (2);\n"
                "STATE IDLE; " SCRATCH_IR "ENDDR IDLE; SDR 112 TDI (0) TDO (3);\n"},
    {"end_states_after_ir",
     "ENDIR DRPAUSE; " IDCODES "SDR 96 TDI (0) TDO (1A2B3C4D2B3C4D5F3C4D5E6F);\n"
     "ENDIR RESET; " IDCODES "SDR 96 TDI (0) TDO (1A2B3C4D2B3C4D5F3C4D5E6F);\n"
     "ENDIR IRPAUSE; " IDCODES "STATE IDLE; " IDCODES},
    {"scans_from_every_stable_state",
     "STATE RESET; ENDIR IRPAUSE; " SCRATCH_IR "SDR 112 TDI (5); ENDIR IDLE;\n"
     "STATE DRPAUSE; SDR 112 TDI (6) TDO (5);\n"
     "STATE RESET; " SCRATCH_IR "SDR 112 TDI (7) TDO (6);\n"
     "STATE DRPAUSE; " SCRATCH_IR "STATE RESET; SDR 96 TDI (0) TDO (1A2B3C4D2B3C4D5F3C4D5E6F);\n"},
    {"runtest_run_and_end_states",
     "RUNTEST 5 TCK; RUNTEST DRPAUSE 7 TCK; RUNTEST IRPAUSE 3 TCK ENDSTATE IDLE;\n"
     "RUNTEST 2 TCK; RUNTEST IDLE 70000 TCK ENDSTATE DRPAUSE; RUNTEST 1E-3 SEC;\n"
     "RUNTEST RESET 2E-3 SEC ENDSTATE IDLE; " IDCODES "RUNTEST IDLE 4 TCK;\n"},
    {"state_paths",
     "STATE IDLE IDLE IDLE DRSELECT DRCAPTURE DREXIT1 DRPAUSE DRPAUSE;\n"
     "STATE DREXIT2 DRUPDATE IDLE;\n"
     "ENDIR IRPAUSE; " SCRATCH_IR
     "STATE IREXIT2 IRUPDATE DRSELECT DRCAPTURE DREXIT1 DRUPDATE IDLE;\n"
     "ENDIR IDLE; STATE DRSELECT DRCAPTURE DRSHIFT DRSHIFT DREXIT1 DRPAUSE;\n"
     "STATE DREXIT2 DRUPDATE DRSELECT IRSELECT RESET RESET;\n"},
    {"headers_and_trailers",
     "HIR 4 TDI (F); TIR 8 TDI (FF); HDR 1 TDI (0); TDR 1 TDI (0);\n"
     "SIR 6 TDI (02) TDO (01); SDR 32 TDI (C0FFEE11); SDR 32 TDI (0) TDO (C0FFEE11);\n"
     "HIR 10 TDI (3FF); TIR 0; HDR 2 TDI (0); TDR 0;\n"
     "SIR 8 TDI (10) TDO (01); SDR 64 TDI (0123456789ABCDEF) TDO (0);\n"
     "HIR 0; TIR 14 TDI (3FFF); HDR 0; TDR 33 TDI (0);\n"
     "SIR 4 TDI (4); SDR 16 TDI (BEEF) TDO (0);\n"},
    {"masks_and_remembered_values",
     IDCODES "SDR 96 TDI (0) TDO (FFFFFFFF2B3C4D5F00000000) MASK (00000000FFFFFFFF00000000);\n"
             "SDR 96 TDO (000000002B3C4D5FFFFFFFFF);\n"
             "SDR 96 TDO (0) MASK (0);\n"},
    {"frequency_and_trst", "TRST OFF; FREQUENCY 25E6 HZ; " IDCODES "FREQUENCY 1E5 HZ; FREQUENCY;"
                           " TRST ABSENT; SDR 96 TDI (0) TDO (1A2B3C4D2B3C4D5F3C4D5E6F);\n"},
};

INSTANTIATE_TEST_SUITE_P(Svf, Equivalent, ::testing::ValuesIn(equivalence_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SvfRun, WrongTdoGivesVerificationFail) {
    // The reference stops at the failing scan as the player does; the scans
    // up to and including it are the same.
    const std::string svf = IDCODES "SDR 96 TDI (0) TDO (1A2B3C4D2B3C4D5F3C4D5E6E);\n" SCRATCH_IR;
    expect_equivalent(svf, default_chain(), "", false);
    const std::string masked =
        IDCODES "SDR 96 TDI (0) TDO (1A2B3C4D2B3C4D5F3C4D5E6E) MASK (FFFFFFFFFFFFFFFFFFFFFFFE);\n";
    expect_equivalent(masked, default_chain(), "", true);
}

// Two devices whose SCRATCH registers are the chain model's longest: the
// whole DR scan is 131070 bits, which the player's 16-bit lengths only
// reach as cascaded pieces.
TEST_F(SvfRun, ScansLongerThanTheLengthFieldAreOneScanForTheDevices) {
    const std::string chain = write("long.toml", R"([[device]]
name = "a"
ir_length = 4
idcode = 0x11111111
[device.instructions]
IDCODE = 0x1
SCRATCH = 0x2
[device.registers]
SCRATCH = 65535
[[device]]
name = "b"
ir_length = 4
idcode = 0x22222223
[device.instructions]
IDCODE = 0x1
SCRATCH = 0x2
[device.registers]
SCRATCH = 65535
)")
                                  .string();
    std::string error;
    const auto config = zok::sim::parse_chain_file(chain, error);
    ASSERT_TRUE(config) << error;
    // A value with a different nibble every 4 bits, so any bit out of place shows.
    std::string value, shifted;
    for (int i = 0; i < 131070 / 4 + 1; ++i)
        value += "0123456789ABCDEF"[(i * 7) % 16];
    value[0] = '1';  // 131070 bits: the top digit holds two
    shifted = value;
    std::reverse(shifted.begin(), shifted.end());
    shifted[0] = '2';
    const std::string svf = "SIR 8 TDI (22) TDO (11);\nSDR 131070 TDI (" + value + ");\n" +
                            "ENDDR DRPAUSE; SDR 131070 TDI (" + shifted + ") TDO (" + value +
                            ");\nENDDR IDLE; SDR 131070 TDI (0) TDO (" + shifted + ");\n";
    expect_equivalent(svf, config->devices, chain);
    const std::string wrong = "SIR 8 TDI (22);\nSDR 131070 TDI (" + value +
                              ");\nSDR 131070 TDI (0) TDO (" + shifted + ");\n";
    // A mismatch stops the player after the failing piece, not after the
    // whole scan as the reference does: only the verdict is the same.
    EXPECT_FALSE(svf_reference::run(wrong, config->devices).pass);
    const SimRun failed = compile_and_run(wrong, chain);
    EXPECT_NE(failed.process.out.find("Failed due to verification fail"), std::string::npos);
    svf2zok::Result result;
    svf2zok::compile_text(wrong, svf2zok::Options{}, &result);
    ASSERT_EQ(result.diagnostics.size(), 1u);
    EXPECT_NE(result.diagnostics[0].message.find("compared in pieces of 65528 bits"),
              std::string::npos);
}

// Each RUNTEST waits at least its minimum time: the simulated target time
// grows by at least that much over the same file without the wait, and by
// no more than the wait rounded up to whole milliseconds and one more.
struct WaitCase {
    const char* runtest;
    double min_ms;
    double max_ms;
};

class Waits : public SvfRun, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(Waits, AtLeastTheMinimumTime) {
    const std::string before = "STATE IDLE; " IDCODES;
    const SimRun base = compile_and_run(before + "RUNTEST 0 TCK;");
    const SimRun waited = compile_and_run(before + GetParam().runtest);
    ASSERT_TRUE(base.pass() && waited.pass());
    const double extra = waited.target_ms - base.target_ms;
    EXPECT_GE(extra, GetParam().min_ms);
    EXPECT_LE(extra, GetParam().max_ms);
}

const WaitCase wait_cases[] = {
    {"RUNTEST 1E-3 SEC;", 1.0, 2.0},
    {"RUNTEST 1.5E-3 SEC;", 1.5, 3.0},
    {"RUNTEST 1E-6 SEC;", 0.001, 2.0},
    {"RUNTEST IDLE 100 TCK 2.5E-2 SEC;", 25.0, 27.0},
    {"RUNTEST DRPAUSE 7.5E-2 SEC ENDSTATE IDLE;", 75.0, 77.0},
    {"RUNTEST 10 SCK 3E-3 SEC;", 3.0, 5.0},
    {"RUNTEST 33 SEC;", 33000.0, 33002.0},
};

INSTANTIATE_TEST_SUITE_P(Svf, Waits, ::testing::ValuesIn(wait_cases));

// Real design-tool output for an 8-bit-IR device: the erase sequence passes;
// the program-and-verify run gets as far as its first verify scan, which
// fails because the simulated device has no programmable array.
TEST_F(SvfRun, DesignToolFixtures) {
    const fs::path fixtures = ZOK_SVF_FIXTURES;
    if (!fs::exists(fixtures)) GTEST_SKIP() << "no " << fixtures;
    const std::string chain = write("one.toml", R"([[device]]
name = "cpld"
ir_length = 8
idcode = 0xF6D4F093
[device.instructions]
IDCODE = 0x01
)")
                                  .string();
    std::string error;
    const auto config = zok::sim::parse_chain_file(chain, error);
    ASSERT_TRUE(config) << error;
    expect_equivalent(slurp(fixtures / "cpld-prep_erasecpld.svf"), config->devices, chain, true);
    const std::string program = slurp(fixtures / "cpld-prep_hardware.svf");
    expect_equivalent(program, config->devices, chain, false);
    const SimRun run = compile_and_run(program, chain);
    ASSERT_FALSE(run.scan_log.empty());
    // The last scan is the first SDR that compares TDO after programming.
    EXPECT_EQ(run.scan_log.back().rfind("cpld DR BYPASS 1364 ", 0), 0u) << run.scan_log.back();
    const std::size_t verify = program.find("// Verification.");
    ASSERT_NE(verify, std::string::npos);
    const std::size_t first_tdo = program.find("TDO", verify);
    EXPECT_EQ(program.rfind("SDR 1364", first_tdo), program.find("SDR 1364", verify));
}

// The command line: a program file on success; on an error the message
// names file, line and column, the exit code is 1 and no file is left.
TEST_F(SvfRun, CommandLine) {
    const fs::path good =
        write("good.svf", "STATE IDLE;\n" IDCODES "RUNTEST 1E-3 SEC MAXIMUM 1 SEC;\n");
    const fs::path out = dir_ / "good.zok";
    ProcessResult r = run_process(SVF2ZOK_PATH, {good.string(), "-o", out.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, good.string() +
                         ":3:18: warning: RUNTEST MAXIMUM is ignored: the player waits "
                         "at least the minimum time\n");
    EXPECT_TRUE(run(out).pass());

    // Without -o the output takes the input's name.
    r = run_process(SVF2ZOK_PATH, {"--uncompressed", good.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const SimRun plain = run(dir_ / "good.zok");
    EXPECT_TRUE(plain.pass());
    EXPECT_EQ(slurp(dir_ / "good.zok")[11], '\xF2');

    const fs::path bad = write("bad.svf", "STATE IDLE;\nSIR 8 TDI (1FF);\n");
    const fs::path none = dir_ / "bad.zok";
    r = run_process(SVF2ZOK_PATH, {bad.string(), "-o", none.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, bad.string() +
                         ":2:11: error: SIR: TDI has bits set beyond the 8 bits of "
                         "the scan\n");
    EXPECT_FALSE(fs::exists(none));
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".bad.zok", 0), std::string::npos)
            << "temporary file left: " << entry.path();
    }

    r = run_process(SVF2ZOK_PATH, {(dir_ / "missing.svf").string(), "-o", none.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("missing.svf: error: no such file"), std::string::npos) << r.err;
    r = run_process(SVF2ZOK_PATH, {good.string(), "-o", (dir_ / "no" / "such" / "x.zok").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot create"), std::string::npos) << r.err;
    // Usage errors exit 2, as zokdump's and zokasm's do.
    r = run_process(SVF2ZOK_PATH, {});
    EXPECT_EQ(r.exit_code, 2);
    r = run_process(SVF2ZOK_PATH, {"--no-such-option", good.string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--no-such-option"), std::string::npos) << r.err;
}

}  // namespace

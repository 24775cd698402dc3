// SPDX-License-Identifier: Apache-2.0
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

#include "compiler.h"
#include "driver.h"
#include "interp/dispatcher.h"
#include "sim/chain/chain.h"
#include "support/process.h"
#include "support/shared_fixtures.h"
#include "support/svf_test_name.h"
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

    // A chain file in the test's folder, and its devices (none when the
    // simulator's reader refuses it, which fails the test).
    struct ChainFile {
        std::string path;
        std::vector<zok::sim::DeviceConfig> devices;
    };
    ChainFile chain_file(const std::string& name, const std::string& text) {
        ChainFile chain{write(name, text).string(), {}};
        std::string error;
        const auto config = zok::sim::parse_chain_file(chain.path, error);
        EXPECT_TRUE(config) << error;
        if (config) chain.devices = config->devices;
        return chain;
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
    // SVF's path to the state the TAP is in: one TCK in Run-Test/Idle; from
    // Pause-DR round through Update-DR and Capture-DR, which updates the
    // scan under way and captures afresh.
    {"state_to_the_state_it_is_in",
     "STATE IDLE; STATE IDLE; RUNTEST 3 TCK; STATE IDLE;\n" SCRATCH_IR
     "ENDDR DRPAUSE; SDR 112 TDI (5); STATE DRPAUSE; STATE DRPAUSE;\n"
     "ENDDR IDLE; SDR 112 TDI (6) TDO (5); STATE RESET; STATE RESET;\n"},
    // Scans from the pause state of their own kind go on with the same
    // shift: one capture, one update, whatever the number of statements.
    {"scans_resume_in_their_pause_state",
     "ENDIR IRPAUSE; SIR 18 TDI (0) TDO (00411); ENDIR IDLE; SIR 18 TDI (04024) TDO (0);\n"
     "ENDDR DRPAUSE; SDR 60 TDI (123456789ABCDEF); SDR 52 TDI (FEDCBA9876543);\n"
     "ENDDR IDLE; SDR 112 TDI (0) TDO (FEDCBA9876543123456789ABCDEF);\n"},
    // TCK in Test-Logic-Reset runs with TMS high and keeps the TAP there:
    // the instruction is the reset one afterwards, and no Run-Test/Idle
    // clocks show.
    {"runtest_in_reset",
     SCRATCH_IR "RUNTEST RESET 10 TCK ENDSTATE IDLE;\n"
                "SDR 96 TDI (0) TDO (1A2B3C4D2B3C4D5F3C4D5E6F);\n"
                "RUNTEST RESET 1 TCK; RUNTEST IDLE 3 TCK; RUNTEST RESET 40 TCK ENDSTATE DRPAUSE;\n"
                "RUNTEST 2 TCK ENDSTATE IDLE;\n"},
    {"runtest_in_reset_at_a_frequency",
     SCRATCH_IR "FREQUENCY 1E6 HZ; RUNTEST RESET 1E-4 SEC ENDSTATE IDLE; RUNTEST 5 TCK;\n"
                "SDR 96 TDI (0) TDO (1A2B3C4D2B3C4D5F3C4D5E6F);\n"},
    {"runtest_time_at_a_frequency",
     "FREQUENCY 1E6 HZ; RUNTEST 1E-4 SEC; RUNTEST 1.0000001E-4 SEC;\n"
     "RUNTEST DRPAUSE 5E-5 SEC ENDSTATE IDLE; RUNTEST RESET 1E-3 SEC ENDSTATE IDLE;\n"
     "FREQUENCY 3.3E6 HZ; RUNTEST IDLE 1E-5 SEC; FREQUENCY; RUNTEST 1E-4 SEC;\n"},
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

// The TDO of headers and trailers is compared like the scan's own: the fpga
// alone, the flash (nearest TDO) in its header and the cpld in its trailer;
// each IR captures 01, each BYPASS register 0.
struct PadCompareCase {
    const char* name;
    const char* pads;
    bool pass;
};

class PadCompare : public SvfRun, public ::testing::WithParamInterface<PadCompareCase> {};

TEST_P(PadCompare, HeaderAndTrailerTdo) {
    const std::string svf = std::string(GetParam().pads) +
                            "SIR 6 TDI (09) TDO (01); SDR 32 TDI (0) TDO (2B3C4D5F);\n"
                            "SIR 6 TDI (08); SDR 32 TDI (0) TDO (00C0FFEE);\n";
    expect_equivalent(svf, default_chain(), "", GetParam().pass);
}

#define PADS_IR(hir_tdo) "HIR 4 TDI (F) " hir_tdo "; TIR 8 TDI (FF) TDO (01);\n"
#define PADS_DR(tdr_tdo) "HDR 1 TDI (0) TDO (0); TDR 1 TDI (0) " tdr_tdo ";\n"

const PadCompareCase pad_compare_cases[] = {
    {"all_match", PADS_IR("TDO (1)") PADS_DR("TDO (0)"), true},
    {"header_bit_wrong", PADS_IR("TDO (3)") PADS_DR("TDO (0)"), false},
    {"header_bit_wrong_but_masked", PADS_IR("TDO (3) MASK (D)") PADS_DR("TDO (0)"), true},
    {"trailer_bit_wrong", PADS_IR("TDO (1)") PADS_DR("TDO (1)"), false},
    {"trailer_bit_wrong_mask_of_zeros", PADS_IR("TDO (1)") PADS_DR("TDO (1) MASK (0)"), true},
    // TDO holds until the next statement of its kind, which gives none.
    {"tdo_not_remembered", PADS_IR("TDO (3)") "HIR 4 TDI (F);\n" PADS_DR("TDO (1)") "TDR 1;\n",
     true},
};

INSTANTIATE_TEST_SUITE_P(Svf, PadCompare, ::testing::ValuesIn(pad_compare_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A long shift written as many SDRs with ENDDR DRPAUSE between them, as
// design tools write configuration data: the device sees one shift of the
// whole length, with one capture and one update, and holds all of it.
TEST_F(SvfRun, SdrsResumedFromPauseDrAreOneShift) {
    const ChainFile chain = chain_file("config.toml", R"([[device]]
name = "fpga"
ir_length = 6
idcode = 0x2B3C4D5F
[device.instructions]
CONFIG = 0x05
[device.registers]
CONFIG = 60000
)");
    ASSERT_FALSE(chain.devices.empty());
    constexpr int pieces = 100;
    constexpr int piece_digits = 150;  // 600 bits
    std::string svf = "SIR 6 TDI (05);\nENDDR DRPAUSE;\n";
    std::string whole;  // the register afterwards, most significant digit first
    for (int p = 0; p < pieces; ++p) {
        std::string value;
        for (int d = 0; d < piece_digits; ++d)
            value += "0123456789ABCDEF"[(p * 7 + d * 3) % 16];
        if (p + 1 == pieces) svf += "ENDDR IDLE;\n";
        svf += "SDR 600 TDI (" + value + ");\n";
        whole = value + whole;
    }
    svf += "SDR 60000 TDI (0) TDO (" + whole + ");\n";
    expect_equivalent(svf, chain.devices, chain.path, true);
    const SimRun run = compile_and_run(svf, chain.path);
    std::vector<std::string> dr;
    for (const std::string& line : run.scan_log) {
        if (line.rfind("fpga DR ", 0) == 0) dr.push_back(line.substr(0, line.find(" in ")));
    }
    EXPECT_EQ(dr, (std::vector<std::string>{"fpga DR CONFIG 60000", "fpga DR CONFIG 60000"}));
}

// Two devices whose SCRATCH registers are the chain model's longest: the
// whole DR scan is 131070 bits, which the player's 16-bit lengths only
// reach as cascaded pieces.
TEST_F(SvfRun, ScansLongerThanTheLengthFieldAreOneScanForTheDevices) {
    const ChainFile chain = chain_file("long.toml", R"([[device]]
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
)");
    ASSERT_FALSE(chain.devices.empty());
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
    expect_equivalent(svf, chain.devices, chain.path);
    const std::string wrong = "SIR 8 TDI (22);\nSDR 131070 TDI (" + value +
                              ");\nSDR 131070 TDI (0) TDO (" + shifted + ");\n";
    // A mismatch stops the player after the failing piece, not after the
    // whole scan as the reference does: only the verdict is the same.
    EXPECT_FALSE(svf_reference::run(wrong, chain.devices).pass);
    const SimRun failed = compile_and_run(wrong, chain.path);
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
    // Under a MAXIMUM the TCK cycles stand for the minimum time they cover.
    {"RUNTEST 1000 TCK 1E-3 SEC MAXIMUM 1E-3 SEC;", 1.0, 1.5},
    {"RUNTEST RESET 12 TCK 2E-3 SEC ENDSTATE IDLE;", 2.0, 3.5},
    {"RUNTEST 33 SEC;", 33000.0, 33002.0},
};

INSTANTIATE_TEST_SUITE_P(Svf, Waits, ::testing::ValuesIn(wait_cases));

// The real design-tool files, each on a chain of its one device as the file
// uses it (IR length, IDCODE) but without a programmable array: each
// compiles, and the compiled file scans as the SVF says up to the first
// check of device contents, which fails there as it does in the plain
// reading, or passes where the file checks nothing else.
struct FixtureCase {
    const char* svf;
    const char* chain;  // in chains/ beside the files; empty: cpld-prep.toml here
    const char* device;
    int failed_line;               // 0: the file passes
    const char* failed_statement;  // how that line begins
};

const FixtureCase fixture_cases[] = {
    {"cpld-prep_erasecpld.svf", "", "cpld", 0, ""},
    // The first read-back after programming, under "// Verification."
    {"cpld-prep_hardware.svf", "", "cpld", 488, "SDR 1364 TDI (0fffffff"},
    // The IDCODE check passes; the first read-back of the array fails.
    {"atmisp-atf1508.svf", "atf1508.toml", "atf1508", 1930, "SDR 326 TDI (15ffa3eafe07f4c3"},
    // The silicon ID check reads the array's ID words.
    {"quartus20-epm240.svf", "epm240.toml", "epm240", 53,
     "SDR 16 TDI (FFFF) TDO (8232) MASK (FFFF);"},
};

class Fixture : public SvfRun, public ::testing::WithParamInterface<FixtureCase> {
  protected:
    void SetUp() override {
        SvfRun::SetUp();
        ZOK_SKIP_WITHOUT_SHARED_FIXTURES(fixtures_);
    }
    std::string chain_text() const {
        return slurp(*GetParam().chain == '\0' ? fs::path(ZOK_CPLD_PREP_CHAIN)
                                               : fixtures_ / "chains" / GetParam().chain);
    }
    // svf2zok on the fixture, with `args` before the input.
    fs::path compile(const std::string& name, std::vector<std::string> args = {}) {
        const fs::path out = dir_ / name;
        args.push_back((fixtures_ / GetParam().svf).string());
        args.insert(args.end(), {"-o", out.string()});
        const ProcessResult r = run_process(SVF2ZOK_PATH, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return out;
    }
    const fs::path fixtures_ = ZOK_SVF_FIXTURES;
};

TEST_P(Fixture, CompilesAndScansAsTheSvfSays) {
    const FixtureCase& c = GetParam();
    const ChainFile chain = chain_file("one.toml", chain_text());
    ASSERT_FALSE(chain.devices.empty());
    const std::string svf = slurp(fixtures_ / c.svf);
    const svf_reference::Outcome expected = svf_reference::run(svf, chain.devices);
    EXPECT_EQ(expected.pass, c.failed_line == 0);
    EXPECT_EQ(expected.failed_line, c.failed_line);
    if (c.failed_line != 0) {
        const std::vector<std::string> lines = lines_of(svf);
        ASSERT_GE(lines.size(), static_cast<std::size_t>(c.failed_line));
        EXPECT_EQ(lines[static_cast<std::size_t>(c.failed_line - 1)].rfind(c.failed_statement, 0),
                  0u)
            << lines[static_cast<std::size_t>(c.failed_line - 1)].substr(0, 80);
    }
    const SimRun actual = run(compile("one.zok"), chain.path);
    expect_same_log(actual.scan_log, expected.scan_log);
    EXPECT_EQ(actual.pass(), expected.pass) << actual.process.out;
    // The failure report names the statement, from svf2zok's COMMENT.
    if (c.failed_line != 0) {
        EXPECT_NE(actual.process.err.find(std::string("\n  comment:  ") + c.svf + ":" +
                                          std::to_string(c.failed_line)),
                  std::string::npos)
            << actual.process.err;
    }
}

// A scan log record read back: "NAME IR 8 in 0x.. out 0x.." or
// "NAME DR REGISTER 32 in 0x.. out 0x..", bits first shifted first.
struct Record {
    std::string what;  // "NAME IR" or "NAME DR REGISTER"
    std::string register_name;
    std::size_t count = 0;
    zok::sim::Bits in, out;
};

zok::sim::Bits hex_to_bits(const std::string& hex, std::size_t count) {
    zok::sim::Bits bits(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        const char c = hex[hex.size() - 1 - i / 4];
        const int digit = c <= '9' ? c - '0' : c - 'A' + 10;
        bits[i] = ((digit >> (i % 4)) & 1) != 0;
    }
    return bits;
}

Record parse_record(const std::string& line) {
    std::istringstream words(line);
    std::string name, kind, in_word, in_hex, out_word, out_hex;
    Record r;
    words >> name >> kind;
    if (kind == "DR") words >> r.register_name;
    words >> r.count >> in_word >> in_hex >> out_word >> out_hex;
    r.what = name + " " + kind + (kind == "DR" ? " " + r.register_name : "");
    r.in = hex_to_bits(in_hex.substr(2), r.count);
    r.out = hex_to_bits(out_hex.substr(2), r.count);
    return r;
}

// The same file aimed at the fixture's device in the middle of a chain of
// three: the devices before and after it hold BYPASS, whose instructions
// are the only opcodes of theirs that select BYPASS. Every bit of a scan
// passes through every device, so the device's records are longer by the
// BYPASS bits; what it keeps must be what it keeps alone: the same scans in
// the same order, the file's bits last into it (where they stay) and its
// own captured register first out of it.
TEST_P(Fixture, OneDeviceOfAChainOfThree) {
    const FixtureCase& c = GetParam();
    const ChainFile one = chain_file("one.toml", chain_text());
    ASSERT_FALSE(one.devices.empty());
    const std::string three = write("three.toml", std::string(R"([[device]]
name = "before"
ir_length = 3
idcode = 0x11111111
[device.instructions]
IDCODE = 0
USERCODE = 1
R2 = 2
R3 = 3
R4 = 4
R5 = 5
R6 = 6
[device.registers]
R2 = 2
R3 = 3
R4 = 4
R5 = 5
R6 = 6
)") + chain_text() + R"([[device]]
name = "after"
ir_length = 2
idcode = 0x22222223
[device.instructions]
IDCODE = 0
USERCODE = 1
SCRATCH = 2
[device.registers]
SCRATCH = 8
)")
                                  .string();
    const zok::sim::DeviceConfig& target = one.devices[0];
    const SimRun alone = run(compile("one.zok"), one.path);
    const fs::path by_name = compile("name.zok", {"--chain", three, "--device", c.device});
    const fs::path by_position = compile("position.zok", {"--chain", three, "--device", "1"});
    EXPECT_EQ(slurp(by_name), slurp(by_position));
    const SimRun in_chain = run(by_name, three);
    EXPECT_EQ(in_chain.pass(), alone.pass()) << in_chain.process.out;

    const std::string device = std::string(c.device) + " ";
    std::vector<std::string> own;
    for (const std::string& line : in_chain.scan_log) {
        if (line.rfind(device, 0) == 0 || line.rfind("idle ", 0) == 0) {
            own.push_back(line);
        } else if (line.find(" DR ") != std::string::npos) {
            ASSERT_NE(line.find(" DR BYPASS "), std::string::npos) << line.substr(0, 80);
        }
    }
    ASSERT_EQ(own.size(), alone.scan_log.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        SCOPED_TRACE("scan log line " + std::to_string(i + 1) + " of the device");
        if (alone.scan_log[i].rfind("idle ", 0) == 0) {
            EXPECT_EQ(own[i], alone.scan_log[i]);
            continue;
        }
        const Record mine = parse_record(own[i]);
        const Record want = parse_record(alone.scan_log[i]);
        ASSERT_EQ(mine.what, want.what);
        const bool ir = want.register_name.empty();
        // A capture and update without a shift (a STATE path) shifts nothing
        // for anyone.
        const std::size_t bypass_bits = want.count == 0 ? 0 : (ir ? 3 + 2 : 2);
        ASSERT_EQ(mine.count, want.count + bypass_bits);
        EXPECT_TRUE(std::equal(want.in.begin(), want.in.end(),
                               mine.in.end() - static_cast<long>(want.count)))
            << own[i].substr(0, 80);
        std::size_t length = ir ? target.ir_length : 32;
        if (want.register_name == "BYPASS") length = 1;
        if (const auto reg = target.registers.find(want.register_name);
            reg != target.registers.end())
            length = reg->second;
        length = std::min(length, want.count);
        EXPECT_TRUE(std::equal(want.out.begin(), want.out.begin() + static_cast<long>(length),
                               mine.out.begin()))
            << own[i].substr(0, 80);
    }
}

INSTANTIATE_TEST_SUITE_P(Svf, Fixture, ::testing::ValuesIn(fixture_cases),
                         zok::test::SvfTestName());

// RUNTEST RESET n TCK: ceil(n / 6) walks from RESET to RESET, each six TCK
// cycles with TMS high, so the TAP never leaves Test-Logic-Reset: no
// Run-Test/Idle clocks show and the devices hold their reset instruction,
// whose IDCODEs the scan after reads. From the fifth walk on they are a
// repeat block, up to 65535 passes each.
TEST_F(SvfRun, RunTestInResetClocksWholeWalksWithTmsHigh) {
    const auto cycles = [](const SimRun& r) {
        const std::size_t at = r.process.err.find(" TCK cycles");
        const std::size_t start = r.process.err.rfind(' ', at - 1) + 1;
        return std::stoull(r.process.err.substr(start, at - start));
    };
    const std::string before = SCRATCH_IR "STATE RESET; ";
    const std::string after = "\nSDR 96 TDI (0) TDO (1A2B3C4D2B3C4D5F3C4D5E6F);\n";
    const SimRun none = compile_and_run(before + "RUNTEST RESET 0 TCK;" + after);
    ASSERT_TRUE(none.pass()) << none.process.out;
    for (const unsigned long long n : {1ull, 6ull, 7ull, 24ull, 25ull, 393211ull}) {
        SCOPED_TRACE("RUNTEST RESET " + std::to_string(n) + " TCK");
        const std::string svf = before + "RUNTEST RESET " + std::to_string(n) + " TCK;" + after;
        const SimRun run = compile_and_run(svf);
        EXPECT_TRUE(run.pass()) << run.process.out;
        EXPECT_EQ(cycles(run) - cycles(none), 6 * ((n + 5) / 6));
        expect_same_log(run.scan_log, svf_reference::run(svf, default_chain()).scan_log);
        EXPECT_EQ(run.scan_log, none.scan_log);
    }
}

// An SIR longer than the player's 16-bit length: pieces that end in
// Pause-IR and resume there, which the devices see as one shift of the
// whole length, captured once and updated once, with the header and the
// trailer shifted once around it. The IRs of the default chain capture
// 0x00411 (18 bits), shifted out first; the last 18 bits shifted in stay
// in them (here the IDCODE instructions, which the SDR then reads).
TEST_F(SvfRun, SirsLongerThanTheLengthFieldAreOneShiftForTheDevices) {
    constexpr std::size_t length = 70002;  // the last 18 bits are the top five digits
    zok::sim::Bits in(length);
    for (std::size_t i = 0; i < length - 18; ++i)
        in[i] = (i * 7 + i / 5) % 3 == 0;
    for (std::size_t i = 0; i < 18; ++i)
        in[length - 18 + i] = ((0x00492u >> i) & 1) != 0;
    zok::sim::Bits out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = i < 18 ? ((0x00411u >> i) & 1) != 0 : in[i - 18];
    const std::string tdi = zok::sim::bits_to_hex(in);
    const std::string idcodes = "SDR 96 TDI (0) TDO (1A2B3C4D2B3C4D5F3C4D5E6F);\n";
    const std::string sir =
        "SIR 70002 TDI (" + tdi + ") TDO (" + zok::sim::bits_to_hex(out) + ");\n";
    expect_equivalent(sir + idcodes, default_chain());
    // Each device saw one IR scan of all the bits.
    const SimRun run = compile_and_run(sir + idcodes);
    std::vector<std::string> ir;
    for (const std::string& line : run.scan_log) {
        if (line.find(" IR ") != std::string::npos) ir.push_back(line.substr(0, line.find(" in ")));
    }
    EXPECT_EQ(ir, (std::vector<std::string>{"cpld IR 70002", "fpga IR 70002", "flash IR 70002"}));

    // Header and trailer once, plain and compared (the header's TDO is the
    // first four capture bits); an end state of another kind; from Pause-IR
    // the long SIR resumes the shift under way.
    const std::string plain = "SIR 70002 TDI (" + tdi + ");\n";
    expect_equivalent("HIR 4 TDI (F); TIR 6 TDI (3F); ENDIR DRPAUSE;\n" + plain, default_chain());
    expect_equivalent("HIR 4 TDI (F) TDO (1); TIR 2 TDI (3);\n" + plain, default_chain());
    expect_equivalent("ENDIR IRPAUSE; SIR 18 TDI (0) TDO (00411); ENDIR IDLE;\n" + plain + idcodes,
                      default_chain());

    // A wrong bit in the second piece: the player stops after that piece,
    // the reference after the whole scan; both fail.
    out[66000] = !out[66000];
    const std::string wrong =
        "SIR 70002 TDI (" + tdi + ") TDO (" + zok::sim::bits_to_hex(out) + ");\n";
    EXPECT_FALSE(svf_reference::run(wrong, default_chain()).pass);
    const SimRun failed = compile_and_run(wrong);
    EXPECT_NE(failed.process.out.find("Failed due to verification fail"), std::string::npos)
        << failed.process.out;
}

// --chain --device: an IDCODE the SVF file expects that the device cannot
// have is warned about, naming both; a device of a BSDL file may have any
// version (its X bits), unless the chain file gives its idcode.
TEST_F(SvfRun, IdcodeOfAnotherDeviceIsWarnedAbout) {
    write("part.bsd", R"bsdl(entity PART is
  attribute INSTRUCTION_LENGTH of PART : entity is 4;
  attribute INSTRUCTION_OPCODE of PART : entity is "BYPASS (1111), SAMPLE (0010), " &
    "IDCODE (0001), SCRATCH (0100)";
  attribute INSTRUCTION_CAPTURE of PART : entity is "XX01";
  attribute IDCODE_REGISTER of PART : entity is
    "XXXX1010001010110011110001001101";
  attribute REGISTER_ACCESS of PART : entity is "SCRATCH[8] (SCRATCH)";
  attribute BOUNDARY_LENGTH of PART : entity is 4;
end PART;
)bsdl");
    const std::string chain = write("chain.toml", R"([[device]]
name = "plain"
ir_length = 4
idcode = 0x11111111
[device.instructions]
IDCODE = 0x1
[[device]]
name = "part"
bsdl = "part.bsd"
[[device]]
name = "given"
bsdl = "part.bsd"
idcode = 0x3A2B3C4D
)")
                                  .string();
    const struct {
        const char* device;
        const char* svf;
        std::string warning;  // empty: none
    } cases[] = {
        {"part", "SDR 32 TDI (0) TDO (5A2B3C4D);\n", ""},
        {"part", "SIR 4 TDI (4);\nSIR 4 TDI (1);\nSDR 32 TDI (0) TDO (5A2B3C4E);\n",
         "in.svf:3:16: warning: SDR expects the IDCODE 0x5A2B3C4E MASK 0xFFFFFFFF, which cannot "
         "be that of 'part', 0x0A2B3C4D MASK 0x0FFFFFFF (IDCODE_REGISTER of part.bsd, "
         "line 7): is the file for another device?\n"},
        {"part", "SIR 4 TDI (4);\nSDR 32 TDI (0) TDO (5A2B3C4E);\n", ""},
        {"given", "SDR 32 TDI (0) TDO (5A2B3C4D);\n",
         "in.svf:1:16: warning: SDR expects the IDCODE 0x5A2B3C4D MASK 0xFFFFFFFF, which cannot "
         "be that of 'given', 0x3A2B3C4D MASK 0xFFFFFFFF (the chain file's idcode): is the file "
         "for another device?\n"},
        {"given", "SDR 32 TDI (0) TDO (5A2B3C4D) MASK (0FFFFFFF);\n", ""},
        {"0", "SDR 32 TDI (0) TDO (5A2B3C4D);\n",
         "in.svf:1:16: warning: SDR expects the IDCODE 0x5A2B3C4D MASK 0xFFFFFFFF, which cannot "
         "be that of 'plain', 0x11111111 MASK 0xFFFFFFFF (the chain file's idcode): is the file "
         "for another device?\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + ": " + c.svf);
        const fs::path in = write("in.svf", c.svf);
        const fs::path out = dir_ / "in.zok";
        const ProcessResult r = run_process(SVF2ZOK_PATH, {"--chain", chain, "--device", c.device,
                                                           in.string(), "-o", out.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, c.warning.empty() ? "" : in.string() + c.warning.substr(6));
        EXPECT_TRUE(fs::exists(out));
    }
}

// svf2zok works out the player's TCK rate for a FREQUENCY operand as the
// player does, for the FREQUENCY it writes and the RUNTEST MAXIMUM check.
TEST(SvfRates, TheRateOfAnOperandIsThePlayers) {
    std::vector<std::uint32_t> operands = {0,        999,      1000,       1999,    2000,
                                           899999,   900000,   999999,     1000000, 1000999,
                                           32767999, 32768000, 4294967295u};
    for (std::uint32_t hz = 0; hz < 40000000; hz += 997)
        operands.push_back(hz);
    for (const std::uint32_t hz : operands)
        ASSERT_EQ(svf2zok::player_khz(hz), zok::tck_frequency_for(hz)) << hz;
}

// The command line: a program file on success; on an error the message
// names file, line and column, the exit code is 1 and no file is left.
TEST_F(SvfRun, CommandLine) {
    const fs::path good =
        write("good.svf", "STATE IDLE;\n" IDCODES "RUNTEST 10 TCK 1E-3 SEC MAXIMUM 1 SEC;\n");
    const fs::path out = dir_ / "good.zok";
    ProcessResult r = run_process(SVF2ZOK_PATH, {good.string(), "-o", out.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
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

    const std::string missing = (dir_ / "missing.svf").string();
    r = run_process(SVF2ZOK_PATH, {missing, "-o", none.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "svf2zok: error: cannot open " + missing + ": No such file or directory\n");
    const std::string nowhere = (dir_ / "no" / "such" / "x.zok").string();
    r = run_process(SVF2ZOK_PATH, {good.string(), "-o", nowhere});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "svf2zok: error: cannot write " + nowhere + ": No such file or directory\n");
    // Usage errors exit 2, as zokdump's and zokasm's do.
    r = run_process(SVF2ZOK_PATH, {});
    EXPECT_EQ(r.exit_code, 2);
    r = run_process(SVF2ZOK_PATH, {"--no-such-option", good.string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--no-such-option"), std::string::npos) << r.err;
}

// Faults of the file or of --chain and --device: every error of the file
// with its place (up to 20, then a count), no output file, exit code 1; a
// chain or device that cannot be used exits 2 as a usage error does.
struct CommandLineError {
    const char* name;
    std::vector<std::string> options;  // before the input; CHAIN is the chain file
    const char* svf;
    int exit_code;
    std::vector<std::string> messages;  // parts of the lines of standard error, in order
};

class CommandLineErrors : public SvfRun, public ::testing::WithParamInterface<CommandLineError> {};

TEST_P(CommandLineErrors, NoOutput) {
    const CommandLineError& c = GetParam();
    const std::string chain =
        write("chain.toml", std::string(zok::sim::default_chain_text())).string();
    write("twins.toml",
          "[[device]]\nname = \"same\"\nir_length = 4\n"
          "[[device]]\nname = \"same\"\nir_length = 4\n");
    const fs::path in = write("in.svf", c.svf);
    const fs::path out = dir_ / "in.zok";
    std::vector<std::string> args;
    for (const std::string& option : c.options)
        args.push_back(option == "CHAIN"   ? chain
                       : option == "TWINS" ? (dir_ / "twins.toml").string()
                                           : option);
    args.insert(args.end(), {in.string(), "-o", out.string()});
    const ProcessResult r = run_process(SVF2ZOK_PATH, args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), c.messages.size()) << r.err;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find(c.messages[i]), std::string::npos) << lines[i];
    EXPECT_FALSE(fs::exists(out));
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".in.zok", 0), std::string::npos)
            << "temporary file left: " << entry.path();
    }
}

const CommandLineError command_line_errors[] = {
    {"every_error_in_file_order",
     {},
     "STATE IDLE;\nSIR 8 TDI (1FF);\nSTATE IDEL;\nSDR 8 TDI (0G) TDO (1);\nPIOMAP (IN A);\n"
     "RUNTEST 1E-3 SEC;\nSDR 8 TDI (01);\nSDR 4 TDO (1);\n",
     1,
     {"in.svf:2:11: error: SIR: TDI has bits set beyond the 8 bits",
      "in.svf:3:7: error: STATE: 'IDEL' is no TAP state",
      "in.svf:4:13: error: not a hexadecimal digit in a data value: 'G'",
      "in.svf:5:1: error: PIOMAP is refused", "in.svf:6:9: warning: RUNTEST with a time",
      "in.svf:8:1: error: SDR: TDI must be given: the last SDR had 8 bits, not 4"}},
    {"twenty_errors_then_a_count",
     {},
     "SXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\n"
     "SXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\nSXR;\n",
     1,
     {"in.svf:1:1: error: unknown SVF command 'SXR'",
      "in.svf:2:1:",
      "in.svf:3:1:",
      "in.svf:4:1:",
      "in.svf:5:1:",
      "in.svf:6:1:",
      "in.svf:7:1:",
      "in.svf:8:1:",
      "in.svf:9:1:",
      "in.svf:10:1:",
      "in.svf:11:1:",
      "in.svf:12:1:",
      "in.svf:13:1:",
      "in.svf:14:1:",
      "in.svf:15:1:",
      "in.svf:16:1:",
      "in.svf:17:1:",
      "in.svf:18:1:",
      "in.svf:19:1:",
      "in.svf:20:1:",
      "in.svf: error: 5 more errors not listed (25 in all)"}},
    {"sir_longer_than_the_device_ir",
     {"--chain", "CHAIN", "--device", "fpga"},
     "SIR 6 TDI (09);\nSIR 8 TDI (01);\n",
     1,
     {"in.svf:2:5: error: SIR of 8 bits is longer than the instruction register of 'fpga' (6 "
      "bits)"}},
    {"no_such_device",
     {"--chain", "CHAIN", "--device", "fgpa"},
     "SIR 6 TDI (09);\n",
     2,
     {"--device: no device 'fgpa' in the chain (0 cpld, 1 fpga, 2 flash)"}},
    // Control bytes of a --device value reach the terminal escaped.
    {"device_name_with_control_bytes",
     {"--chain", "CHAIN", "--device", "f\x1b[2J\\g"},
     "SIR 6 TDI (09);\n",
     2,
     {"--device: no device 'f\\x1B[2J\\x5Cg' in the chain (0 cpld, 1 fpga, 2 flash)"}},
    {"position_beyond_the_chain",
     {"--chain", "CHAIN", "--device", "3"},
     "SIR 6 TDI (09);\n",
     2,
     {"--device: position 3 is beyond the chain of 3 devices (0 cpld, 1 fpga, 2 flash)"}},
    {"name_of_two_devices",
     {"--chain", "TWINS", "--device", "same"},
     "SIR 4 TDI (1);\n",
     2,
     {"--device: 'same' names 2 devices of the chain; give the position instead (0 same, 1 "
      "same)"}},
    {"chain_file_unusable",
     {"--chain", "no-such.toml", "--device", "0"},
     "SIR 4 TDI (1);\n",
     2,
     {"--chain: no-such.toml: cannot open"}},
    {"device_without_chain",
     {"--device", "0"},
     "SIR 4 TDI (1);\n",
     2,
     {"svf2zok: --device requires --chain (see svf2zok --help)"}},
};

INSTANTIATE_TEST_SUITE_P(Svf, CommandLineErrors, ::testing::ValuesIn(command_line_errors),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

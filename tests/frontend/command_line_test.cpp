// SPDX-License-Identifier: Apache-2.0
// The command line as a user or a production line meets it: zok-sim run as a
// process, standard output byte for byte, and the exit code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/version.h"
#include "support/process.h"
#include "support/program_builder.h"

namespace zok::test {
namespace {

// Runs the simulator on small program files built in memory and checks its output and exit status
// against a table of cases. The suite's setup writes those files once into a temporary folder,
// each table row names some of them as arguments, and one parameterized test runs the row inside
// that folder. The text helpers build the expected output, so a change of wording is made in one
// place. Separate tests cover the simulator's own options and, where ZOK_PATH is defined, the
// hardware program's refusal to run on another machine.
const std::string USAGE = usage();
const std::string PASS_BOX = "+=======+\n| PASS! |\n+=======+\n\n";
const std::string FAIL_BOX = "+=======+\n| FAIL! |\n+=======+\n\n";

// The name goes in exactly as it should be printed; nothing here changes its case. The player
// prints names in lower case, so a row that passes "A.ZOK" must expect processing("a.zok").
std::string processing(const std::string& name) {
    return "Processing virtual machine file (" + name + ")......\n\n";
}
// Brings its own FAIL box, so a row must not append one. A pass box is added by the row itself,
// because several files that pass share a single box at the end.
std::string failed(const std::string& word) {
    return "Failed due to " + word + "\n\n" + FAIL_BOX;
}

// The label becomes the test's name, so it must be unique and hold only characters GoogleTest
// accepts there. The expected text leaves out the banner, which the test puts in front.
struct CommandLineCase {
    const char* label;
    std::vector<std::string> args;
    std::string expected_after_banner;
    int exit_code;
};

// GoogleTest calls the static setup once before the suite's first case, so the cases share one set
// of files and must leave them unchanged.
class CommandLine : public ::testing::TestWithParam<CommandLineCase> {
  protected:
    static void SetUpTestSuite() {
        // The process's own folder: CTest runs the cases in parallel processes.
        dir_ = temp_dir();
        // One passing program under four names: the names differ in case or are nothing but the
        // extension, so a different result can only come from how the name is handled.
        const Bytes pass = plain_file({0xF2, 0x7F});
        write(pass, "pass.zok");
        write(pass, "A.ZOK");
        write(pass, "Board.ZOK");
        write(pass, ".zok");
        // The second byte stands where the passing program has its closing 0x7F, and the run is
        // expected to end in a file error.
        write(plain_file({0xF2, 0x13}), "bad.zok");
        write(plain_file({0xF2, 0x7F}, "____12.2"), "tag.zok");
        Bytes damaged = sealed_file({0xF2, 0x7F});
        // Changed after sealing, so the stored check word still belongs to the body F2 7F while
        // the bytes now read F2 7E. The DamagedFile row computes its two CRC values from those
        // same two bodies.
        damaged.back() = 0x7E;
        write(damaged, "crc.zok");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
    static void write(const Bytes& bytes, const std::string& name) {
        std::FILE* f = std::fopen((dir_ / name).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    static std::filesystem::path dir_;
};
// A static data member that is not inline needs this one definition outside the class, or the
// program does not link.
std::filesystem::path CommandLine::dir_;

// The files' folder is the working directory, so rows can use bare names. Output is compared
// whole, so an extra or missing line fails the case.
TEST_P(CommandLine, PrintsAndExitsExactly) {
    const CommandLineCase& c = GetParam();
    const ProcessResult r = run_zok_sim(c.args, dir_.string());
    EXPECT_EQ(r.out, banner() + c.expected_after_banner);
    EXPECT_EQ(r.exit_code, c.exit_code);
}

// Shared by "abc", "0" and "-5". "12abc" is not among them: its leading digits are accepted and
// the run passes.
const std::string VALUE_ERROR = "Error: delay value must be a number greater than zero\n\n";
const std::string EXTENSION_ERROR = "Error: ZOK files must end with the extension *.zok\n\n";

// The rows also pin down order: a bad extension in the second argument prevents even the first
// file's processing line, while a failing program shows its own line and stops the next file from
// starting.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CommandLineCase{"NoArguments", {}, USAGE, 1},
        CommandLineCase{
            "UpperCaseOptionAndName", {"-T", "10", "A.ZOK"}, processing("a.zok") + PASS_BOX, 0},
        CommandLineCase{"MixedCaseNameOpensTheFileAsGiven",
                        {"Board.ZOK"},
                        processing("board.zok") + PASS_BOX,
                        0},
        CommandLineCase{"DelayWithoutFileIsNoPass", {"-t", "10"}, USAGE, 1},
        CommandLineCase{"DelayValueMissing", {"-t"}, "Error: delay value not given\n\n", 251},
        CommandLineCase{"DelayNotANumber", {"-t", "abc", "pass.zok"}, VALUE_ERROR, 251},
        CommandLineCase{"DelayZero", {"-t", "0", "pass.zok"}, VALUE_ERROR, 251},
        CommandLineCase{"DelayNegative", {"-t", "-5", "pass.zok"}, VALUE_ERROR, 251},
        CommandLineCase{"DelayLeadingDigits",
                        {"-t", "12abc", "pass.zok"},
                        processing("pass.zok") + PASS_BOX,
                        0},
        CommandLineCase{
            "DelayLargest", {"-t", "65535", "pass.zok"}, processing("pass.zok") + PASS_BOX, 0},
        CommandLineCase{"DelayTooLarge",
                        {"-t", "65536", "pass.zok"},
                        "Error: delay value must be at most 65535\n\n",
                        251},
        CommandLineCase{"DelayNotFirst",
                        {"pass.zok", "-t", "10"},
                        "Error: delay option -t must be the first argument\n\n",
                        1},
        CommandLineCase{"BadExtensionStopsBeforeAnyRun", {"pass.zok", "b.txt"}, EXTENSION_ERROR, 1},
        CommandLineCase{"OneCharacter", {"a"}, EXTENSION_ERROR, 1},
        CommandLineCase{"ThreeCharacters", {"zok"}, EXTENSION_ERROR, 1},
        CommandLineCase{"DashNameWithoutExtension", {"-x"}, EXTENSION_ERROR, 1},
        // Only leading "--" arguments are zok-sim's own: these reach the player.
        CommandLineCase{"ShortHelpIsAPlayerArgument", {"-h", "pass.zok"}, EXTENSION_ERROR, 1},
        CommandLineCase{"HelpAfterTheSplit", {"--", "--help"}, EXTENSION_ERROR, 1},
        CommandLineCase{"ExtensionAlone", {".zok"}, processing(".zok") + PASS_BOX, 0},
        CommandLineCase{"SameFileTwice",
                        {"pass.zok", "pass.zok"},
                        processing("pass.zok") + processing("pass.zok") + PASS_BOX,
                        0},
        CommandLineCase{"MissingFile",
                        {"missing.zok"},
                        processing("missing.zok") + failed("can't find the file"),
                        254},
        CommandLineCase{"FailureStopsTheRun",
                        {"bad.zok", "pass.zok"},
                        processing("bad.zok") + failed("file error"),
                        252},
        CommandLineCase{
            "UnsupportedTag", {"tag.zok"}, processing("tag.zok") + failed("wrong file type"), 253},
        CommandLineCase{"DamagedFile",
                        {"crc.zok"},
                        processing("crc.zok") + "Expected CRC:   0x" +
                            [] {
                                // Room for four hex digits and the terminating null; %04X keeps
                                // leading zeros, so 0xA3 would print as 00A3.
                                char word[5];
                                std::snprintf(word, sizeof word, "%04X",
                                              integrity_word(plain_file({0xF2, 0x7F})));
                                return std::string(word);
                            }() +
                            "\nCalculated CRC: 0x" +
                            [] {
                                // The same format over the changed body, since the calculated
                                // value comes from the bytes as they now stand in the file.
                                char word[5];
                                std::snprintf(word, sizeof word, "%04X",
                                              integrity_word(plain_file({0xF2, 0x7E})));
                                return std::string(word);
                            }() +
                            "\n" + failed("crc verification error"),
                        250}),
    [](const ::testing::TestParamInfo<CommandLineCase>& p) { return p.param.label; });

#ifdef ZOK_PATH
// The hardware build refuses any machine that is not the board before it
// touches a port; the test machines are not the board.
TEST(HardwarePlatform, RefusesThisMachineBeforeTouchingAPort) {
    // On the board this zok would pass its checks and drive the pins.
    if (access("/dev/cpu/0/msr", F_OK) == 0)
        GTEST_SKIP() << "this machine has an MSR device; the hardware zok must not reach it";
    const ProcessResult r = run_process(ZOK_PATH, {"x.zok"});
    EXPECT_EQ(r.exit_code, 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // What follows the prefix is left open and shown if the check fails.
    EXPECT_EQ(r.out.rfind(banner() + "Error: this processor is not an AMD Geode LX", 0), 0u)
        << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 3), ")\n\n");
    // Usage needs no board: it is printed as on any machine.
    EXPECT_EQ(run_process(ZOK_PATH, {}).out, banner() + USAGE);
}

// --version alone says the version and the licence, with no banner and no
// board; anywhere else it keeps the player's meaning (a file name without
// the .zok extension), and on this machine the processor check refuses it.
TEST(HardwarePlatform, VersionAloneNeedsNoBoard) {
    const ProcessResult version = run_process(ZOK_PATH, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out,
              std::string("zok ") + ZOK_PROJECT_VERSION + "\n" + COPYRIGHT_AND_LICENCE + "\n");
    // In one list the option comes first with a file after it, in the other it comes last; neither
    // is the option alone, so both must reach the processor check.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version", "x.zok"}, {"-t", "10", "--version"}}) {
        const ProcessResult r = run_process(ZOK_PATH, args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out.rfind(banner() + "Error: this processor is not an AMD Geode LX", 0), 0u)
            << r.out;
    }
}
#endif

TEST(SimOptions, UnknownOptionExitsTwoBeforeAnyRun) {
    const ProcessResult r = run_zok_sim({"--no-such-option", "x.zok"});
    EXPECT_EQ(r.exit_code, 2);
    // Not even the banner may appear, which shows that the option was rejected before the player
    // started; the complaint goes to standard error.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--no-such-option"), std::string::npos) << r.err;
}

TEST(SimOptions, TraceToUnwritablePathExitsTwo) {
    // The parent folder does not exist, so the trace file cannot be created, whatever rights the
    // user has.
    const ProcessResult r = run_zok_sim({"--trace", "/nonexistent/dir/t.txt", "x.zok"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--trace"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
// The 32-bit build against a 64-bit build of the same tree: the examples and
// a design tool's file through zok-sim, zokdump, zokasm and svf2zok give the
// same standard output, standard error, exit codes and files, byte for byte.
// Where widths differ (size_t, long, 64-bit counters, shifts), this is where
// an assumption about them shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/program_builder.h"
#include "support/shared_fixtures.h"

namespace zok::test {
namespace {

struct Step {
    const char* tool;  // path inside a build folder
    std::vector<std::string> args;
};

struct SameCase {
    const char* label;
    std::vector<Step> steps;           // run in order in one working folder
    std::vector<std::string> outputs;  // files the steps write there
    bool fixtures = false;             // reads the design-tool files beside the tree
};

// The label, for the test's name in listings.
void PrintTo(const SameCase& c, std::ostream* os) {
    *os << c.label;
}

const std::string BUILT = std::string(ZOK_BUILD_DIR) + "/examples/";
const std::string SOURCE = std::string(ZOK_SOURCE_DIR) + "/examples/";
const std::string FIXTURES = std::string(ZOK_SOURCE_DIR) + "/../shared/fixtures/svf/";

constexpr const char* ZOK_SIM = "tools/zok-sim/zok-sim";

class SameAs64Bit : public ::testing::TestWithParam<SameCase> {};

TEST_P(SameAs64Bit, OutputsAreByteIdentical) {
    const SameCase& c = GetParam();
    if (c.fixtures) ZOK_SKIP_WITHOUT_SHARED_FIXTURES(FIXTURES);
    const std::string wide_build = ZOK_64_BIT_BUILD_DIR;
    ASSERT_TRUE(std::filesystem::exists(wide_build + "/" + ZOK_SIM))
        << "no 64-bit build in " << wide_build << " (build the debug preset first)";
    // Each build in a folder of its own, with the same names in both.
    const std::string root = std::string(temp_dir()) + "/same-as-64-bit/" + c.label;
    for (const char* width : {"32", "64"})
        std::filesystem::create_directories(root + "/" + width);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        const ProcessResult narrow =
            run_process(std::string(ZOK_BUILD_DIR) + "/" + step.tool, step.args, root + "/32");
        const ProcessResult wide =
            run_process(wide_build + "/" + step.tool, step.args, root + "/64");
        SCOPED_TRACE(std::string("step ") + std::to_string(i + 1) + ": " + step.tool);
        EXPECT_EQ(narrow.exit_code, wide.exit_code);
        EXPECT_EQ(narrow.out, wide.out);
        EXPECT_EQ(narrow.err, wide.err);
    }
    for (const std::string& output : c.outputs) {
        const std::string narrow = read_file(root + "/32/" + output);
        EXPECT_FALSE(narrow.empty()) << output << " was not written";
        EXPECT_TRUE(narrow == read_file(root + "/64/" + output)) << output << " differs";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameAs64Bit,
    ::testing::Values(
        SameCase{"DemoTracedAndSummed",
                 {{ZOK_SIM, {"--trace", "trace.txt", "--summary", BUILT + "demo.zok"}}},
                 {"trace.txt"}},
        SameCase{"DemoWithTheDelayFactor",
                 {{ZOK_SIM, {"--trace", "trace.txt", "-t", "150", BUILT + "demo.zok"}}},
                 {"trace.txt"}},
        SameCase{"ScratchWithItsScans",
                 {{ZOK_SIM,
                   {"--trace", "trace.txt", "--scan-log", "scans.txt", "--summary",
                    BUILT + "scratch.zok"}}},
                 {"trace.txt", "scans.txt"}},
        SameCase{"RepeatTraced",
                 {{ZOK_SIM, {"--trace", "trace.txt", "--summary", BUILT + "repeat.zok"}}},
                 {"trace.txt"}},
        SameCase{"AllThreeOnAChainWhereScratchFails",
                 {{ZOK_SIM,
                   {"--chain", SOURCE + "two-devices.toml", "--trace", "trace.txt", "--summary",
                    BUILT + "demo.zok", BUILT + "scratch.zok", BUILT + "repeat.zok"}}},
                 {"trace.txt"}},
        SameCase{"ExamplesAssembledAndListed",
                 {{"tools/zokasm/zokasm", {SOURCE + "repeat.zasm", "-o", "repeat.zok"}},
                  {"tools/zokasm/zokasm", {SOURCE + "scratch.zasm", "-o", "scratch.zok"}},
                  {"tools/zokdump/zokdump", {"repeat.zok"}},
                  {"tools/zokdump/zokdump", {"scratch.zok"}}},
                 {"repeat.zok", "scratch.zok"}},
        SameCase{"SvfExampleCompiledAndRun",
                 {{"tools/svf2zok/svf2zok", {SOURCE + "idcode-check.svf", "-o", "idcode.zok"}},
                  {ZOK_SIM, {"--trace", "trace.txt", "--scan-log", "scans.txt", "idcode.zok"}}},
                 {"idcode.zok", "trace.txt", "scans.txt"}},
        SameCase{"DesignToolFileCompiledAndRun",
                 {{"tools/svf2zok/svf2zok", {FIXTURES + "atmisp-atf1508.svf", "-o", "atf1508.zok"}},
                  {ZOK_SIM,
                   {"--chain", FIXTURES + "chains/atf1508.toml", "--scan-log", "scans.txt",
                    "--summary", "atf1508.zok"}}},
                 {"atf1508.zok", "scans.txt"},
                 true}),
    [](const ::testing::TestParamInfo<SameCase>& p) { return p.param.label; });

}  // namespace
}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
// The command-line conventions every tool shares, each run as a process:
// one version, one usage line, messages that start with the tool's name,
// unknown options and empty values refused, standard input and output as
// "-", output names derived from the input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/version.h"
#include "sandbox.h"
#include "support/process.h"

namespace zok::test {
namespace {

struct Executable {
    const char* name;
    std::string path;
};

const std::vector<Executable>& executables() {
    static const std::vector<Executable> all = {
        {"zok-sim", ZOK_SIM_PATH},
        {"zokdump", ZOKDUMP_PATH},
        {"zokasm", ZOKASM_PATH},
        {"svf2zok", SVF2ZOK_PATH},
    };
    return all;
}

std::string source_file(const std::string& name) {
    return read_file(std::string(ZOK_SOURCE_DIR) + "/" + name);
}

int count_lines_starting(const std::string& text, const std::string& prefix) {
    int count = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, prefix.size(), prefix) == 0) ++count;
        const std::size_t end = text.find('\n', at);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return count;
}

TEST(ToolCli, OneVersionAndOneUsageLine) {
    // The player's banner carries the same version.
    const ProcessResult banner = run_zok_sim({});
    EXPECT_NE(banner.out.find(std::string(" V") + ZOK_PROJECT_VERSION + "\n"), std::string::npos)
        << banner.out;
    for (const Executable& tool : executables()) {
        SCOPED_TRACE(tool.name);
        const ProcessResult version = run_process(tool.path, {"--version"});
        EXPECT_EQ(version.exit_code, 0);
        EXPECT_EQ(version.out, std::string(tool.name) + " " + ZOK_PROJECT_VERSION + "\n" +
                                   COPYRIGHT_AND_LICENCE + "\n");
        const ProcessResult help = run_process(tool.path, {"--help"});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(count_lines_starting(help.out, "Usage: "), 1) << help.out;
        EXPECT_NE(help.out.find(std::string("Usage: ") + tool.name + " "), std::string::npos);
    }
}

// Usage errors: exit 2 and one line that starts with the tool's name, also
// where CLI11 finds the fault. An unknown option is named as such even when
// the input is missing too.
TEST(ToolCli, UsageErrorsNameTheToolAndTheFault) {
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        const char* message;  // after "TOOL: "
    };
    const Case cases[] = {
        {"svf2zok", {"--bogus"}, "The following argument was not expected: --bogus"},
        {"zokdump", {"--bogus"}, "The following argument was not expected: --bogus"},
        {"zokasm", {"--bogus", "in.zasm"}, "The following argument was not expected: --bogus"},
        {"zok-sim", {"--bogus", "in.zok"}, "The following argument was not expected: --bogus"},
        {"svf2zok", {}, "IN.svf is required"},
        {"zokdump", {""}, "FILE: the value is empty"},
        {"zokdump", {"in.zok", "-o", ""}, "--output: the value is empty"},
        {"zokasm", {""}, "FILE: the value is empty"},
        {"zokasm", {"in.zasm", "-o", ""}, "--output: the value is empty"},
        {"svf2zok", {""}, "IN.svf: the value is empty"},
        {"svf2zok", {"in.svf", "-o", ""}, "--output: the value is empty"},
        {"zok-sim", {"--chain", "", "in.zok"}, "--chain: the value is empty"},
        {"zok-sim", {"--trace", "", "in.zok"}, "--trace: the value is empty"},
        {"zok-sim", {"--scan-log", "", "in.zok"}, "--scan-log: the value is empty"},
        {"zok-sim", {"--serve", ""}, "--serve: the value is empty"},
    };
    for (const Case& c : cases) {
        std::string path;
        for (const Executable& e : executables())
            if (std::string(e.name) == c.tool) path = e.path;
        const ProcessResult r = run_process(path, c.args);
        SCOPED_TRACE(std::string(c.tool) + " " + (c.args.empty() ? "" : c.args[0]));
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, std::string(c.tool) + ": " + c.message + " (see " + c.tool + " --help)\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(ToolCli, AnInputThatCannotBeOpenedSaysWhy) {
    Sandbox box;
    struct Case {
        std::string path;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string missing = box.at("missing");
    const Case cases[] = {
        {ZOKDUMP_PATH,
         {missing},
         "zokdump: cannot open " + missing + ": No such file or directory"},
        {ZOKASM_PATH, {missing}, "zokasm: cannot open " + missing + ": No such file or directory"},
        {SVF2ZOK_PATH,
         {missing},
         "svf2zok: error: cannot open " + missing + ": No such file or directory"},
        {ZOKDUMP_PATH, {box.path()}, "zokdump: cannot open " + box.path() + ": Is a directory"},
        {ZOKASM_PATH, {box.path()}, "zokasm: cannot open " + box.path() + ": Is a directory"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run_process(c.path, c.args);
        EXPECT_EQ(r.exit_code, 1) << c.message;
        EXPECT_EQ(r.err, c.message + "\n");
    }
}

// "-" reads standard input and writes standard output; without -o the
// output is beside the input with .zok, or standard output for "-".
// svf2zok's COMMENTs name the input, so they are left out here.
TEST(ToolCli, StandardStreamsAndDerivedNames) {
    Sandbox box;
    box.write("in.svf", source_file("examples/idcode-check.svf"));
    box.write("in.zasm", source_file("examples/demo.zasm"));
    ProcessOptions in_box;
    in_box.working_dir = box.path();
    ASSERT_EQ(run_process(SVF2ZOK_PATH, {"--no-line-comments", "in.svf", "-o", "svf.zok"}, in_box)
                  .exit_code,
              0);
    ASSERT_EQ(run_process(ZOKASM_PATH, {"in.zasm", "-o", "zasm.zok"}, in_box).exit_code, 0);
    const std::string svf_zok = box.read("svf.zok");
    const std::string zasm_zok = box.read("zasm.zok");
    const ProcessResult listing = run_process(ZOKDUMP_PATH, {"zasm.zok"}, in_box);
    ASSERT_EQ(listing.exit_code, 0);

    struct Case {
        const char* label;
        std::string program;
        std::vector<std::string> args;
        std::string stdin_name;  // in the sandbox; empty for none
        std::string expected_out;
    };
    const Case cases[] = {
        {"svf2zok - -o -", SVF2ZOK_PATH, {"--no-line-comments", "-", "-o", "-"}, "in.svf", svf_zok},
        {"svf2zok -", SVF2ZOK_PATH, {"--no-line-comments", "-"}, "in.svf", svf_zok},
        {"svf2zok in.svf -o -",
         SVF2ZOK_PATH,
         {"--no-line-comments", "in.svf", "-o", "-"},
         "",
         svf_zok},
        {"zokasm -", ZOKASM_PATH, {"-"}, "in.zasm", zasm_zok},
        {"zokasm in.zasm -o -", ZOKASM_PATH, {"in.zasm", "-o", "-"}, "", zasm_zok},
        // The listing names its input.
        {"zokdump -",
         ZOKDUMP_PATH,
         {"-"},
         "zasm.zok",
         "# zokdump of <stdin>" + listing.out.substr(listing.out.find(':'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProcessOptions options = in_box;
        if (!c.stdin_name.empty()) options.stdin_path = box.at(c.stdin_name);
        const ProcessResult r = run_process(c.program, c.args, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.out == c.expected_out) << "standard output differs";
    }

    struct Derived {
        std::string program;
        const char* input;
        const char* output;
    };
    const Derived derived[] = {
        {SVF2ZOK_PATH, "in.svf", "in.zok"},         {SVF2ZOK_PATH, "sub/IN.SVF", "sub/IN.zok"},
        {SVF2ZOK_PATH, "design", "design.zok"},     {ZOKASM_PATH, "in.zasm", "in.zok"},
        {ZOKASM_PATH, "sub/IN.ZASM", "sub/IN.zok"}, {ZOKASM_PATH, "demo", "demo.zok"},
    };
    box.write("design", source_file("examples/idcode-check.svf"));
    box.write("demo", source_file("examples/demo.zasm"));
    std::filesystem::create_directory(box.at("sub"));
    box.write("sub/IN.SVF", source_file("examples/idcode-check.svf"));
    box.write("sub/IN.ZASM", source_file("examples/demo.zasm"));
    for (const Derived& d : derived) {
        SCOPED_TRACE(d.input);
        std::vector<std::string> args{d.input};
        if (d.program == SVF2ZOK_PATH) args.insert(args.begin(), "--no-line-comments");
        const ProcessResult r = run_process(d.program, args, in_box);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string expected = d.program == SVF2ZOK_PATH ? svf_zok : zasm_zok;
        EXPECT_TRUE(box.read(d.output) == expected) << d.output;
    }
}

}  // namespace
}  // namespace zok::test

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

// Holds the command-line tools to one set of conventions by running each as a process and
// comparing its exit code, streams and files with fixed expectations. Most tests are a table of
// cases and a loop that runs them, with a trace label or message to tell which case failed. Where
// files are needed, a Sandbox holds them and the tools run inside it, so relative names appear in
// messages just as they were given. The tests of streams and of verbosity first make a reference
// run, and later runs must match its bytes.
struct Executable {
    const char* name;
    std::string path;
};

// Built on the first call and kept until the program ends, so the reference stays valid for
// callers.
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

// Looks at the start of each line only. With the prefix "Usage: ", the text "Usage: a\n  Usage:
// b\n" counts 1: the first line matches at 0, the newline at 8 moves the search to 9, and that
// line starts with spaces. A last line without a newline is counted too.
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
    // The newline after the version makes this an exact match: a longer version that merely starts
    // the same way would fail.
    EXPECT_NE(banner.out.find(std::string(" V") + ZOK_PROJECT_VERSION + "\n"), std::string::npos)
        << banner.out;
    for (const Executable& tool : executables()) {
        SCOPED_TRACE(tool.name);
        const ProcessResult version = run_process(tool.path, {"--version"});
        EXPECT_EQ(version.exit_code, 0);
        // Compared as a whole, so an extra line or a different tool name fails as well.
        EXPECT_EQ(version.out, std::string(tool.name) + " " + ZOK_PROJECT_VERSION + "\n" +
                                   COPYRIGHT_AND_LICENCE + "\n");
        const ProcessResult help = run_process(tool.path, {"--help"});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(count_lines_starting(help.out, "Usage: "), 1) << help.out;
        // The space after the name rules out a longer name that begins with it.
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
    // An empty value is a different fault from a missing one: svf2zok without arguments hears that
    // IN.svf is required, with "" that its value is empty.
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
        // The table names the tool and the path is looked up here. One side is made a std::string
        // so that the characters are compared, not the pointers.
        for (const Executable& e : executables())
            if (std::string(e.name) == c.tool) path = e.path;
        const ProcessResult r = run_process(path, c.args);
        // The first argument goes into the label only if there is one, since svf2zok also runs
        // with an empty list.
        SCOPED_TRACE(std::string(c.tool) + " " + (c.args.empty() ? "" : c.args[0]));
        EXPECT_EQ(r.exit_code, 2);
        // The whole of standard error is compared, so a second line fails the test. For the
        // zokdump case with "" it is "zokdump: FILE: the value is empty (see zokdump --help)".
        EXPECT_EQ(r.err, std::string(c.tool) + ": " + c.message + " (see " + c.tool + " --help)\n");
        // Standard output may be going into a file or a pipe, so nothing of the complaint may land
        // there.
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
    // The directory rows need a check of their own: on Linux, opening a directory for reading
    // succeeds, and only reading from it fails. The svf2zok message has "error: " after the name,
    // which the other two do not.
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
    // These two runs make the reference outputs that each later case is compared with, so a
    // failure here ends the test.
    ASSERT_EQ(run_process(SVF2ZOK_PATH, {"--no-line-comments", "in.svf", "-o", "svf.zok"}, in_box)
                  .exit_code,
              0);
    ASSERT_EQ(run_process(ZOKASM_PATH, {"in.zasm", "-o", "zasm.zok"}, in_box).exit_code, 0);
    const std::string svf_zok = box.read("svf.zok");
    const std::string zasm_zok = box.read("zasm.zok");
    // The listing's text before its first colon names the input. The "zokdump -" case swaps that
    // part for one with <stdin> and expects the rest unchanged.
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
        // A fresh copy for each case, so that one case's standard input does not carry over to the
        // next.
        ProcessOptions options = in_box;
        if (!c.stdin_name.empty()) options.stdin_path = box.at(c.stdin_name);
        const ProcessResult r = run_process(c.program, c.args, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // A plain comparison instead of EXPECT_EQ keeps binary program files out of the failure
        // message.
        EXPECT_TRUE(r.out == c.expected_out) << "standard output differs";
    }

    struct Derived {
        std::string program;
        const char* input;
        const char* output;
    };
    // The input's extension gives way to .zok whatever its case, and the folder stays: sub/IN.SVF
    // becomes sub/IN.zok. A name without an extension, such as design, gets .zok added.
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
        // The reference was made with this option, so the derived run needs it too for its bytes
        // to match.
        if (d.program == SVF2ZOK_PATH) args.insert(args.begin(), "--no-line-comments");
        const ProcessResult r = run_process(d.program, args, in_box);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string expected = d.program == SVF2ZOK_PATH ? svf_zok : zasm_zok;
        // Read straight after the run, because both tools write in.zok and sub/IN.zok in turn and
        // a later case replaces the file.
        EXPECT_TRUE(box.read(d.output) == expected) << d.output;
    }
}

// -q leaves errors only, -v adds a line about each file done; what a tool
// writes on standard output and into its files stays the same. Each case
// has a warning or a note to show or drop.
TEST(ToolCli, QuietAndVerbose) {
    Sandbox box;
    box.write("in.svf", source_file("examples/idcode-check.svf"));
    box.write("in.zasm", source_file("examples/demo.zasm"));
    // Makes the program file that the zokdump and zok-sim cases take as input.
    ASSERT_EQ(run_process(ZOKASM_PATH, {"in.zasm", "-o", "in.zok"}, box.path()).exit_code, 0);
    const std::string program = box.read("in.zok");
    // A chain of one device whose description names the register DBGREG but gives no length for
    // it. That is what makes zok-sim warn.
    box.write("board.toml", "[[device]]\nname = \"one\"\nbsdl = \"part.bsd\"\n");
    box.write("part.bsd",
              "entity PART is\n attribute INSTRUCTION_LENGTH of PART : entity is 4;\n"
              " attribute INSTRUCTION_OPCODE of PART : entity is \"BYPASS (1111), DBG (0100)\";\n"
              " attribute REGISTER_ACCESS of PART : entity is \"DBGREG (DBG)\";\nend PART;\n");
    struct Case {
        const char* label;
        std::string program;
        std::vector<std::string> args;
        std::string normal;   // standard error without -q or -v
        std::string quiet;    // with -q
        std::string verbose;  // what -v adds at the end
        std::string verbose_too = "";
    };
    const std::string bsdl_warning =
        "zok-sim: --chain: part.bsd"

        ":4: warning: register DBGREG has no length in the file; it is modelled as 1 bit (give "
        "registers.DBGREG beside bsdl)\n";
    const Case cases[] = {
        {"svf2zok",
         SVF2ZOK_PATH,
         {"in.svf", "-o", "out.bin"},
         "svf2zok: warning: out.bin does not end in .zok, which zok requires\n",
         "",
         "svf2zok: wrote out.bin: ",
         "svf2zok: the longest scan is 96 bits\n"},
        {"zokasm",
         ZOKASM_PATH,
         {"in.zasm", "-o", "out.zok"},
         "",
         "",
         "zokasm: wrote out.zok: 119 bytes, integrity word 0x39E6, tag ____12.1\n"},
        {"zokdump",
         ZOKDUMP_PATH,
         {"in.zok", "-o", "out.txt"},
         "",
         "",
         "zokdump: in.zok: 119 bytes, tag ____12.1, integrity word 0x39E6 stored, 0x39E6 "
         "computed\n"},
        {"zok-sim",
         ZOK_SIM_PATH,
         {"--chain", "board.toml", "in.zok"},
         bsdl_warning,
         "",
         "zok-sim: chain of 1 device from TDI: one\n"
         "zok-sim: in.zok (1 of 1): 119 bytes, SHA-256 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ProcessResult normal = run_process(c.program, c.args, box.path());
        // The last argument is the output file, except for zok-sim, where it is the program file
        // it plays. That one must come through unchanged as well.
        const std::string written = box.read(c.args.back() == "in.zok" ? "in.zok" : c.args.back());
        EXPECT_EQ(normal.exit_code, 0) << normal.err;
        // The run without either option is the baseline: the quiet and verbose runs below must
        // give the same standard output.
        EXPECT_EQ(normal.err, c.normal);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-q");
        const ProcessResult quiet = run_process(c.program, args, box.path());
        EXPECT_EQ(quiet.exit_code, 0);
        EXPECT_EQ(quiet.err, c.quiet);
        EXPECT_EQ(quiet.out, normal.out);
        // Takes the place of -q at the front, so the table tries one option in its short form and
        // the other in its long form.
        args.front() = "--verbose";
        const ProcessResult verbose = run_process(c.program, args, box.path());
        EXPECT_EQ(verbose.exit_code, 0);
        EXPECT_EQ(verbose.out, normal.out);
        // A match at position 0 means that the verbose run starts with the same messages as the
        // normal one.
        EXPECT_EQ(verbose.err.rfind(c.normal, 0), 0u) << verbose.err;
        // The search begins after the normal messages, so that they cannot satisfy it. Only a
        // fragment is looked for, as some lines go on, for example with a digest.
        EXPECT_NE(verbose.err.find(c.verbose, c.normal.size()), std::string::npos) << verbose.err;
        // Read after the last run, this shows that --verbose leaves the file's contents as the
        // normal run had them.
        EXPECT_EQ(box.read(c.args.back() == "in.zok" ? "in.zok" : c.args.back()), written);
    }
    // Both at once is a usage error.
    const ProcessResult both = run_process(ZOKASM_PATH, {"-q", "-v", "in.zasm"}, box.path());
    EXPECT_EQ(both.exit_code, 2);
    // The message gives the long names although the short ones were typed.
    EXPECT_EQ(both.err, "zokasm: --quiet excludes --verbose (see zokasm --help)\n");
}

}  // namespace
}  // namespace zok::test

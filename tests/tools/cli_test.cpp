// SPDX-License-Identifier: Apache-2.0
// zokdump and zokasm as processes: exit codes, messages, no output file on
// an error, --help.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs zokasm and zokdump as a user would, through the shell, and checks what they leave behind.
// Each test gets a folder of its own, puts its inputs there with write() and starts a tool with
// run(), which sends both output streams to files in that folder and reads them back into an
// Outcome. The folder is made before the test body and removed after it, so the tests share no
// files. The tests cover the round trip from source to listing and back, scratch files, error
// positions, malformed input and exit codes.
struct Outcome {
    int exit_code = -1;
    std::string out, err;
};

// Binary mode keeps the bytes as they are, so this also serves for comparing program files. A file
// that cannot be opened reads as empty text.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Tools : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart, and the test name
        // does so within one process.
        dir_ = fs::temp_directory_path() /
               ("zok-tools-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The tool with its arguments, each quoted for the shell.
    Outcome run(const std::string& program, const std::vector<std::string>& args) {
        // The names are the same for each run, so a second run() in a test overwrites the first
        // one's files. The Outcome holds copies and stays valid.
        const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
        std::string command = quote(program);
        for (const std::string& arg : args)
            command.append(" ").append(quote(arg));
        command.append(" >").append(quote(out.string()));
        command.append(" 2>").append(quote(err.string())).append(" </dev/null");
        const int status = std::system(command.c_str());
        Outcome r;
        // The shell passes on the tool's exit code. -1 stands for a run that did not end normally,
        // and no test expects it.
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    // Within single quotes the shell leaves spaces and dollar signs alone, and an empty argument
    // stays an argument.
    static std::string quote(const std::string& text) {
        std::string quoted(1, '\'');
        quoted.append(text).push_back('\'');
        return quoted;
    }

    fs::path dir_;
};

const std::string good_source =
    "integrity computed\ntag \"____12.1\"\nbody compressed\nsdr 8 tdi A5 enddata\nendfile\n";

TEST_F(Tools, AssembleThenDumpThenAssembleAgain) {
    const fs::path source = write("a.zasm", good_source);
    const Outcome assembled = run(ZOKASM_PATH, {source.string(), "-o", (dir_ / "a.zok").string()});
    // An ASSERT, since the next step needs the file this run makes.
    ASSERT_EQ(assembled.exit_code, 0) << assembled.err;
    const Outcome dumped = run(ZOKDUMP_PATH, {(dir_ / "a.zok").string()});
    ASSERT_EQ(dumped.exit_code, 0) << dumped.err;
    EXPECT_NE(dumped.out.find("tdi plain A5"), std::string::npos) << dumped.out;
    const fs::path listing = write("b.zasm", dumped.out);
    ASSERT_EQ(run(ZOKASM_PATH, {listing.string(), "-o", (dir_ / "b.zok").string()}).exit_code, 0);
    // The listing must hold all it takes to build the same file again, byte for byte.
    EXPECT_EQ(slurp(dir_ / "a.zok"), slurp(dir_ / "b.zok"));
}

// What zokasm assembles waits in a scratch file beside its output, where
// the output takes room, not in the shared temporary folder (here one that
// does not exist).
TEST_F(Tools, ZokasmScratchFileIsBesideTheOutput) {
    const fs::path source = write("a.zasm", good_source);
    const fs::path output = dir_ / "a.zok";
    // TMPDIR is set through env, for this one run only.
    const Outcome r = run("env", {"TMPDIR=" + (dir_ / "none").string(), ZOKASM_PATH,
                                  source.string(), "-o", output.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(output));
    // Nothing is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_))
        ++entries;
    EXPECT_EQ(entries, 4u);  // a.zasm, a.zok, stdout, stderr
}

TEST_F(Tools, ZokasmErrorNamesLineAndColumnAndWritesNothing) {
    const fs::path source = write("bad.zasm", "tag \"____12.1\"\nbody compressed\nstate up\n");
    const fs::path output = dir_ / "bad.zok";
    const Outcome r = run(ZOKASM_PATH, {source.string(), "-o", output.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("bad.zasm:3:7: error: expected a TAP state"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(fs::is_empty(dir_ / "stdout"));
}

TEST_F(Tools, ZokdumpOfAMalformedFileListsWhatItCanThenExitsOne) {
    // A valid SDR, then an operand code where an opcode must be.
    const std::string file = std::string("____12.1") + "\xF2\x12\x08\x13\xA5\x70\x14\x7F";
    const Outcome r = run(ZOKDUMP_PATH, {write("m.zok", file).string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("tdi A5"), std::string::npos) << r.out;
    // The tag fills offsets 0 to 7 and 0xF2 is at 8, which puts 0x14 at offset 14, or 0x0E. What
    // came before it is still listed.
    EXPECT_NE(r.out.find("# malformed at offset 0x000E (14): byte 0x14 (the TDO operand code)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("malformed at offset 0x000E (14)"), std::string::npos) << r.err;
}

TEST_F(Tools, ZokdumpFlagsAWrongIntegrityWord) {
    const std::string file = std::string("\x65\x12\x34", 3) + "____12.1" + "\xF2\x7F";
    const Outcome r = run(ZOKDUMP_PATH, {write("w.zok", file).string()});
    EXPECT_EQ(r.exit_code, 1);
    // The stored bytes 0x12 0x34 read as 0x1234, high byte first.
    EXPECT_NE(r.out.find("integrity 0x1234"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("integrity word 0x1234 stored"), std::string::npos) << r.err;
}

TEST_F(Tools, MissingFilesAndUsage) {
    EXPECT_EQ(run(ZOKDUMP_PATH, {(dir_ / "none.zok").string()}).exit_code, 1);
    EXPECT_EQ(run(ZOKASM_PATH, {(dir_ / "none.zasm").string(), "-o", (dir_ / "x.zok").string()})
                  .exit_code,
              1);
    // No argument at all is a usage error, exit 2, unlike a file that is missing, exit 1.
    EXPECT_EQ(run(ZOKDUMP_PATH, {}).exit_code, 2);
    for (const char* tool : {ZOKDUMP_PATH, ZOKASM_PATH}) {
        const Outcome help = run(tool, {"--help"});
        EXPECT_EQ(help.exit_code, 0) << tool;
        EXPECT_NE(help.out.find("Usage"), std::string::npos) << help.out;
    }
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// Progress on standard error, as a person at a terminal and a script
// reading a log meet it: zok-sim with its standard error on a fresh
// pseudo-terminal, or on a file. Standard output never changes by a byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/program_builder.h"
#include "support/temp_dir.h"
#include "support/terminal_process.h"

namespace zok::test {
namespace {

const std::string ERASE = "\r\x1b[K";

// Two COMMENTs of 30000 bytes with a PRINT between them, then one short
// scan: the file is read in several steps, quickly, with hardly a port
// access, and the text comes while progress is shown.
Bytes long_file() {
    const Bytes comment = cat({{0x64}, number(30000), Bytes(30000, 'c')});
    return sealed_file(cat({{0xF2},
                            comment,
                            {0x63, 0x04, 'h', 'a', 'l', 'f'},
                            comment,
                            {0x12, 0x08, 0x13, 0xA5, 0x70, 0x7F}}));
}

class Progress : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        const Bytes bytes = long_file();
        dir_->write("long.zok", std::string(bytes.begin(), bytes.end()));
        plain_ = run_zok_sim({"long.zok"}, dir_->path().string());
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static TerminalResult on_terminal(std::vector<std::string> args, bool stdout_too) {
        args.push_back("long.zok");
        return run_on_terminal(ZOK_SIM_PATH, args, stdout_too, dir_->path().string());
    }

    static std::unique_ptr<TempDir> dir_;
    static ProcessResult plain_;  // no terminal, no option
};
std::unique_ptr<TempDir> Progress::dir_;
ProcessResult Progress::plain_;

TEST_F(Progress, NoneWithoutATerminal) {
    ASSERT_EQ(plain_.exit_code, 0) << plain_.out;
    EXPECT_NE(plain_.out.find("half\n"), std::string::npos);
    EXPECT_EQ(plain_.err, "");
}

TEST_F(Progress, RedrawnOnATerminalAndErasedAtTheEnd) {
    const TerminalResult r = on_terminal({}, false);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, plain_.out);
    EXPECT_EQ(r.terminal.rfind("\rlong.zok ", 0), 0u) << r.terminal;
    EXPECT_NE(r.terminal.find("% "), std::string::npos) << r.terminal;
    EXPECT_NE(r.terminal.find(" elapsed  about "), std::string::npos) << r.terminal;
    ASSERT_GE(r.terminal.size(), ERASE.size());
    EXPECT_EQ(r.terminal.substr(r.terminal.size() - ERASE.size()), ERASE) << r.terminal;
}

// With both streams on one terminal, every drawing is taken off again
// before any other text arrives, and the text is the text of the plain run.
TEST_F(Progress, ErasedBeforeOtherTextOnTheSameTerminal) {
    const TerminalResult r = on_terminal({}, true);
    EXPECT_EQ(r.exit_code, 0);
    std::string text;
    std::size_t drawings = 0;
    for (std::size_t at = 0; at < r.terminal.size();) {
        if (r.terminal.compare(at, ERASE.size(), ERASE) == 0) {
            at += ERASE.size();
        } else if (r.terminal.compare(at, 10, "\rlong.zok ") == 0) {
            const std::size_t end = r.terminal.find("\x1b[K", at);
            ASSERT_NE(end, std::string::npos);
            at = end + 3;
            ++drawings;
            ASSERT_LT(at, r.terminal.size()) << "the last drawing stays on the screen";
            EXPECT_EQ(r.terminal[at], '\r') << "text right after a drawing";
        } else {
            text += r.terminal[at++];
        }
    }
    EXPECT_GT(drawings, 0u);
    EXPECT_EQ(text, plain_.out);
}

TEST_F(Progress, OffOnATerminalWhenAskedOrWhenTheTraceIsThere) {
    EXPECT_EQ(on_terminal({"--no-progress"}, false).terminal, "");
    const TerminalResult traced = on_terminal({"--trace", "-"}, false);
    EXPECT_EQ(traced.terminal.find("\x1b[K"), std::string::npos);
    EXPECT_NE(traced.terminal.find("PO 6100 "), std::string::npos);
}

// --progress for a log: whole lines, nothing to erase, each saying which
// file of how many it is about.
TEST_F(Progress, LinesForALogWhenAsked) {
    const ProcessResult r = run_zok_sim({"--progress", "long.zok"}, dir_->path().string());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, plain_.out);
    EXPECT_EQ(r.err.rfind("progress: long.zok  1 of 1  ", 0), 0u) << r.err;
    const ProcessResult two =
        run_zok_sim({"--progress", "long.zok", "long.zok"}, dir_->path().string());
    EXPECT_EQ(two.exit_code, 0);
    EXPECT_EQ(two.err.rfind("progress: long.zok  1 of 2  ", 0), 0u) << two.err;
    EXPECT_NE(two.err.find("\nprogress: long.zok  2 of 2  "), std::string::npos) << two.err;
    // -q: none at all.
    EXPECT_EQ(run_zok_sim({"-q", "--progress", "long.zok"}, dir_->path().string()).err, "");
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_EQ(r.err.find("\x1b"), std::string::npos);
}

// The name is escaped as comment text is: a control byte in it would reach
// the terminal on every redraw. A long name shows its end, cut between the
// escapes, in at most 32 characters.
TEST_F(Progress, ControlBytesOfTheNameAreEscaped) {
    const std::string long_file = dir_->path().string() + "/long.zok";
    struct NameCase {
        std::string name;
        std::string shown;
    };
    const NameCase cases[] = {
        {"x\x1b[2Jy.zok", "x\\x1B[2Jy.zok"},
        {std::string(30, 'a') + "\x07\x07\x07.zok", "...aaaaaaaaaaaaa\\x07\\x07\\x07.zok"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string path = dir_->path().string() + "/" + c.name;
        std::filesystem::copy_file(long_file, path);
        const ProcessResult r = run_zok_sim({"--progress", c.name}, dir_->path().string());
        std::filesystem::remove(path);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err.rfind("progress: " + c.shown + "  ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\x07'), std::string::npos);
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    }
}

TEST_F(Progress, ForcedOnAndOffTogetherIsAUsageError) {
    const ProcessResult r =
        run_zok_sim({"--progress", "--no-progress", "long.zok"}, dir_->path().string());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace zok::test

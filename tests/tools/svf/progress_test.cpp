// SPDX-License-Identifier: Apache-2.0
// svf2zok's progress, as someone at a terminal meets it: one line for each
// of its two passes over an input of more than a few megabytes, taken off
// the terminal at the end; none for a small input, none where standard
// error is no terminal.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/terminal_process.h"

namespace zok::test {
namespace {

const std::string ERASE = "\r\x1b[K";

// An SVF text of `lines` comment lines of 100 characters and one scan.
std::string svf_text(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text.append("! ").append(100, 'x').append("\n");
    return text + "SDR 8 TDI (A5);\n";
}

TEST(SvfProgress, OneLinePerPassOnATerminalForALargeInput) {
    const TempDir dir;
    dir.write("large.svf", svf_text(50000));  // 5.1 MB
    const TerminalResult r =
        run_on_terminal(SVF2ZOK_PATH, {"large.svf", "-o", "large.zok"}, true, dir.path().string());
    EXPECT_EQ(r.exit_code, 0) << r.terminal;
    const std::size_t first = r.terminal.find("\rlarge.svf, pass 1 of 2 ");
    const std::size_t second = r.terminal.find("\rlarge.svf, pass 2 of 2 ");
    ASSERT_NE(first, std::string::npos) << r.terminal;
    ASSERT_NE(second, std::string::npos) << r.terminal;
    EXPECT_NE(r.terminal.find(ERASE, first), std::string::npos);
    ASSERT_GE(r.terminal.size(), ERASE.size());
    EXPECT_EQ(r.terminal.substr(r.terminal.size() - ERASE.size()), ERASE);
    // The file is the one a run without a terminal writes.
    const ProcessResult plain =
        run_process(SVF2ZOK_PATH, {dir / "large.svf", "-o", dir / "plain.zok"});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(read_file(dir / "plain.zok"), read_file(dir / "large.zok"));
}

TEST(SvfProgress, NoneForASmallInput) {
    const TempDir dir;
    dir.write("small.svf", svf_text(1000));
    const TerminalResult r =
        run_on_terminal(SVF2ZOK_PATH, {"small.svf", "-o", "small.zok"}, true, dir.path().string());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.terminal, "");
}

}  // namespace
}  // namespace zok::test

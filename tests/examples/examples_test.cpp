// The example program files: generated from their listings, equal to the
// copies users run, and passing on the simulated board.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/process.h"

namespace zok::test {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* const examples[] = {"demo.zok"};

TEST(Examples, CommittedFilesMatchTheirListings) {
    for (const char* name : examples) {
        const std::string committed = read_file(std::string(ZOK_SOURCE_DIR) + "/examples/" + name);
        const std::string generated = read_file(std::string(ZOK_EXAMPLES_BUILD_DIR) + "/" + name);
        ASSERT_FALSE(generated.empty()) << name;
        EXPECT_EQ(committed, generated) << name << ": run make-examples examples/";
    }
}

TEST(Examples, DemoPassesWithItsText) {
    const ProcessResult r = run_zok_sim({"examples/demo.zok"}, ZOK_SOURCE_DIR);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() +
                         "Processing virtual machine file (examples/demo.zok)......\n\n"
                         "demo: TCK at 1 MHz, walking the TAP\n"
                         "demo: waiting 5 ms, then 2000 us\n"
                         "demo: done\n"
                         "+=======+\n| PASS! |\n+=======+\n\n");
}

TEST(Examples, DemoTraceStartsWithBoardInit) {
    const ProcessResult r =
        run_zok_sim({"--trace", "-", "-t", "100", "examples/demo.zok"}, ZOK_SOURCE_DIR);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.rfind("MR 5140000C 0000F00100006100\nPO 6100 00400000\n", 0), 0u)
        << r.err.substr(0, 200);
}

}  // namespace
}  // namespace zok::test

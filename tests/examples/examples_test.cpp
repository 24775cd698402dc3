// SPDX-License-Identifier: Apache-2.0
// The example program files, assembled from examples/*.zasm at build time,
// as a user runs them on the simulated board; and each with one byte of
// meaning changed in its source, to see the verification catch it.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "support/program_builder.h"
#include "support/temp_dir.h"

namespace zok::test {
namespace {

// The example's source with one line changed, assembled into a program file
// named after the example in `dir`; its name there.
std::string variant(const TempDir& dir, const std::string& name, const std::string& line,
                    const std::string& changed) {
    std::string source = read_file(std::string(ZOK_SOURCE_DIR) + "/examples/" + name + ".zasm");
    const std::size_t at = source.find(line);
    if (at == std::string::npos) {
        ADD_FAILURE() << name << ".zasm has no line " << line;
        return {};
    }
    source.replace(at, line.size(), changed);
    const std::string zasm = dir.write(name + ".zasm", source);
    const ProcessResult r = run_process(ZOKASM_PATH, {zasm, "-o", dir / (name + ".zok")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return name + ".zok";
}

TEST(Examples, DemoPassesWithItsText) {
    const ProcessResult r = run_zok_sim({"examples/demo.zok"}, ZOK_BUILD_DIR);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, banner() +
                         "Processing virtual machine file (examples/demo.zok)......\n\n"
                         "demo: TCK at 1 MHz, walking the TAP\n"
                         "demo: waiting 5 ms, then 2000 us\n"
                         "demo: done\n"
                         "+=======+\n| PASS! |\n+=======+\n\n");
}

TEST(Examples, DemoTraceStartsWithBoardInit) {
    const ProcessResult r =
        run_zok_sim({"--trace", "-", "-t", "100", "examples/demo.zok"}, ZOK_BUILD_DIR);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.rfind("MR 5140000C 0000F00100006100\nPO 6100 00400000\n", 0), 0u)
        << r.err.substr(0, 200);
}

const std::string PASS_BOX = "+=======+\n| PASS! |\n+=======+\n\n";

TEST(Examples, ScratchVerifiesTheDefaultChain) {
    const ProcessResult r = run_zok_sim({"examples/scratch.zok"}, ZOK_BUILD_DIR);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, banner() +
                         "Processing virtual machine file (examples/scratch.zok)......\n\n"
                         "scratch: IDCODE of cpld, fpga and flash\n"
                         "scratch: fpga SCRATCH with cpld and flash in BYPASS\n"
                         "scratch: fpga USERCODE\n"
                         "Display Data: 0x00C0FFEE\n\n" +
                         PASS_BOX);
}

const std::string FAIL_END =
    "Failed due to verification fail\n\n+=======+\n| FAIL! |\n+=======+\n\n";

// Standard output of a failing example is what it always was, byte for
// byte; where the compare failed goes to standard error.
TEST(Examples, OneWrongExpectedBitFailsVerification) {
    // 0xA5C2F00F instead of 0xA5C3F00F as the SCRATCH read-back.
    const TempDir dir;
    const ProcessResult r =
        run_zok_sim({variant(dir, "scratch", "    tdo F0 0F C3 A5", "    tdo F0 0F 43 A5")},
                    dir.path().string());
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, banner() +
                         "Processing virtual machine file (scratch.zok)......\n\n"
                         "scratch: IDCODE of cpld, fpga and flash\n"
                         "scratch: fpga SCRATCH with cpld and flash in BYPASS\n" +
                         FAIL_END);
    EXPECT_EQ(r.err,
              "Verification failed in scratch.zok\n"
              "  scan:     SDR at offset 0x00BF, the 4th scan run in this file\n"
              "  register: DR, 32 bits\n"
              "  expected: 0xA5C2F00F\n"
              "  read:     0xA5C3F00F\n"
              "  mask:     0xFFFFFFFF\n"
              "  first differing bit: 16 (expected 0, read 1; bit 0 is shifted first)\n");
}

TEST(Examples, RepeatProgramsEveryWordAndPolls) {
    const ProcessResult r = run_zok_sim({"--scan-log", "-", "examples/repeat.zok"}, ZOK_BUILD_DIR);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() +
                         "Processing virtual machine file (examples/repeat.zok)......\n\n"
                         "repeat: four words into the cpld SCRATCH register\n"
                         "repeat: polling the last word\n" +
                         PASS_BOX);
    // Each word as the cpld's register held it when read back: the 64 bits
    // it captured, then the two header bits that passed through it.
    for (const char* word :
         {"0123456789ABCDEF", "FEDCBA9876543210", "00000000FFFFFFFF", "A5A55A5A0F0FF0F0"}) {
        EXPECT_NE(r.err.find(std::string(" out 0x3") + word + "\n"), std::string::npos)
            << word << "\n"
            << r.err;
    }
}

TEST(Examples, OneCorruptDataPortionFailsVerification) {
    // The third pass expects 0x00000000FFFFFEFF where 0x00000000FFFFFFFF was
    // written; the polling after the block never runs.
    const TempDir dir;
    const ProcessResult r = run_zok_sim({variant(dir, "repeat",
                                                 "    data plain FF FF FF FF 00 00 00 00\n"
                                                 "    data plain FF FF FF FF 00 00 00 00",
                                                 "    data plain FF FF FF FF 00 00 00 00\n"
                                                 "    data plain FF 7F FF FF 00 00 00 00")},
                                        dir.path().string());
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, banner() +
                         "Processing virtual machine file (repeat.zok)......\n\n"
                         "repeat: four words into the cpld SCRATCH register\n" +
                         FAIL_END);
    // The scan is the one in the block, named by its offset in the file.
    EXPECT_EQ(r.err,
              "Verification failed in repeat.zok\n"
              "  scan:     SDR at offset 0x0060, the 7th scan run in this file\n"
              "  register: DR, 64 bits\n"
              "  expected: 0x00000000FFFFFEFF\n"
              "  read:     0x00000000FFFFFFFF\n"
              "  mask:     0xFFFFFFFFFFFFFFFF\n"
              "  first differing bit: 8 (expected 0, read 1; bit 0 is shifted first)\n"
              "  repeat:   pass 3 of 4\n");
}

TEST(Examples, UsercodeAlreadyProgrammedStopsTheFileAsAPass) {
    // UCODECHECK, then the fpga's USERCODE compared with 0x00C0FFEE: it is
    // there, so the rest of the file (a failing compare) never runs, and the
    // next file does.
    const Bytes body = cat({{0xF2, 0x03, 0x01, 0x02, 0x01},  // ENDIR, ENDDR IDLE
                            {0x06, 0x04, 0x13},
                            lsb_first(0xF, 4),
                            {0x70},  // HIR 4 ones
                            {0x07, 0x08, 0x13},
                            lsb_first(0xFF, 8),
                            {0x70},                          // TIR 8 ones
                            {0x08, 0x01, 0x13, 0x80, 0x70},  // HDR 1
                            {0x09, 0x01, 0x13, 0x80, 0x70},  // TDR 1
                            {0x11, 0x06, 0x13},
                            lsb_first(0x08, 6),
                            {0x70},  // SIR USERCODE
                            {0x61},  // UCODECHECK
                            {0x12, 0x20, 0x14},
                            lsb_first(0x00C0FFEE, 32),
                            {0x70},
                            {0x12, 0x20, 0x14},
                            lsb_first(0x12345678, 32),
                            {0x70},
                            {0x7F}});
    const std::string path = write_temp(sealed_file(body), "usercode.zok");
    const std::string pass = write_temp(plain_file({0xF2, 0x7F}), "pass.zok");
    const ProcessResult r = run_zok_sim({path, pass});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("USERCODE verification passed.  Programming aborted. \n\n"),
              std::string::npos);
    const ProcessResult last = run_zok_sim({path});
    EXPECT_EQ(last.exit_code, 1);
    EXPECT_EQ(last.out.substr(last.out.size() - PASS_BOX.size()), PASS_BOX);
}

}  // namespace
}  // namespace zok::test

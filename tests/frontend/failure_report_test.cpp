// SPDX-License-Identifier: Apache-2.0
// The block on standard error that says where and how a compare failed, as a
// user of zok-sim meets it: program files written in the assembler's
// language, run on the default chain (or a chain of their own), standard
// error compared whole. Standard output is not touched by any of it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/zasm_prelude.h"

namespace zok::test {
namespace {

// Every case starts the same way: end states Run-Test/Idle, scan buffers for
// the longest scan.
const std::string PRELUDE = zasm_prelude(320);

// The fpga alone, the flash and the cpld in BYPASS (scratch.zasm).
const std::string FPGA_ALONE =
    "hir 4 F0\n"
    "tir 8 FF\n"
    "hdr 1 80\n"
    "tdr 1 80\n";

// A device whose TDO is held high: every IDCODE bit reads 1.
const std::string STUCK_HIGH_CHAIN =
    "[[device]]\n"
    "name = \"stuck\"\n"
    "ir_length = 4\n"
    "idcode = 0xFFFFFFFF\n"
    "[device.instructions]\n"
    "IDCODE = 0x1\n";

struct ReportCase {
    const char* label;
    std::string chain;  // empty: the default chain
    std::string body;
    int exit_code;
    std::string report;  // after the first line, which names the file
};

void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.label;
}

const ReportCase REPORT_CASES[] = {
    {"InstructionRegisterCapture", "",
     // All three IRs capture ...01; nothing of it was expected.
     "sir 18\n"
     "    tdi FF FF C0\n"
     "    tdo 00 00 00\n"
     "enddata\n",
     255,
     "  scan:     SIR at offset 0x0013, the 1st scan run in this file\n"
     "  register: IR, 18 bits\n"
     "  expected: 0x00000\n"
     "  read:     0x00411\n"
     "  mask:     0x3FFFF\n"
     "  first differing bit: 0 (expected 0, read 1; bit 0 is shifted first)\n"},
    {"MaskedBitsAreNotTheFirstDifference", "",
     // The flash's IDCODE 0x3C4D5E6F comes out first; bits 0 to 3 differ
     // but are masked, bit 4 is the first compared one that differs.
     "sdr 32\n"
     "    tdi 00*4\n"
     "    tdo 0E 7A B2 3C\n"
     "    mask 0F FF FF FF\n"
     "enddata\n",
     255,
     "  scan:     SDR at offset 0x0013, the 1st scan run in this file\n"
     "  register: DR, 32 bits\n"
     "  expected: 0x3C4D5E70\n"
     "  read:     0x3C4D5E6F\n"
     "  mask:     0xFFFFFFF0\n"
     "  first differing bit: 4 (expected 1, read 0; bit 0 is shifted first)\n"},
    {"LongValueAllZeros", "",
     // 300 bits through three BYPASS registers fed with zeros.
     "sir 18\n"
     "    tdi FF FF C0\n"
     "enddata\n"
     "sdr 300\n"
     "    tdi 00*38\n"
     "    tdo FF*38\n"
     "enddata\n",
     255,
     "  scan:     SDR at offset 0x001A, the 2nd scan run in this file\n"
     "  register: DR, 300 bits\n"
     "  expected: 0xFFFFFFFFFFFFFFFFFFFFFFFF...FFFFFFFFFFFFFFFFFFFFFFFF\n"
     "  read:     0x000000000000000000000000...000000000000000000000000\n"
     "  mask:     0xFFFFFFFFFFFFFFFFFFFFFFFF...FFFFFFFFFFFFFFFFFFFFFFFF\n"
     "            (75 hex digits each: the first and last 24 shown)\n"
     "  first differing bit: 0 (expected 1, read 0; bit 0 is shifted first)\n"
     "  hint:     every bit read is 0, as when TDO is stuck low or the chain is broken\n"},
    {"AllOnes", STUCK_HIGH_CHAIN,
     "sdr 32\n"
     "    tdi 00*4\n"
     "    tdo 9E 6A 2C 48\n"  // 0x12345679
     "enddata\n",
     255,
     "  scan:     SDR at offset 0x0013, the 1st scan run in this file\n"
     "  register: DR, 32 bits\n"
     "  expected: 0x12345679\n"
     "  read:     0xFFFFFFFF\n"
     "  mask:     0xFFFFFFFF\n"
     "  first differing bit: 1 (expected 0, read 1; bit 0 is shifted first)\n"
     "  hint:     every bit read is 1, as when TDO is stuck high or the chain is broken\n"},
    {"RetriesAndTheCommentBeforeTheScan", "",
     "retrymode 3\n"
     "comment \"idcode.svf:9\"\n"
     "sdr 96\n"
     "    tdi 00*12\n"
     "    tdo 00*12\n"
     "enddata\n",
     255,
     "  scan:     SDR at offset 0x0023, the 1st scan run in this file\n"
     "  register: DR, 96 bits\n"
     "  comment:  idcode.svf:9\n"
     "  expected: 0x000000000000000000000000\n"
     "  read:     0x1A2B3C4D2B3C4D5F3C4D5E6F\n"
     "  mask:     0xFFFFFFFFFFFFFFFFFFFFFFFF\n"
     "  first differing bit: 0 (expected 0, read 1; bit 0 is shifted first)\n"
     "  tries:    31 compares of this scan under RETRYMODE 3\n"},
    {"LastTryOfATryLoopAndAnOlderComment", "",
     // The scan inside the body is named by its offset in the file.
     "comment \"a\"\n"
     "sdr 8\n"
     "    tdi 00\n"
     "enddata\n"
     "tryloop 3 {\n"
     "    sdr 96\n"
     "        tdi 00*12\n"
     "        tdo 00*12\n"
     "    enddata\n"
     "    endblock\n"
     "}\n",
     255,
     "  scan:     SDR at offset 0x001E, the 4th scan run in this file\n"
     "  register: DR, 96 bits\n"
     "  comment:  a (the last COMMENT: 3 scans came between)\n"
     "  expected: 0x000000000000000000000000\n"
     "  read:     0x1A2B3C4D2B3C4D5F3C4D5E6F\n"
     "  mask:     0xFFFFFFFFFFFFFFFFFFFFFFFF\n"
     "  first differing bit: 0 (expected 0, read 1; bit 0 is shifted first)\n"
     "  try-loop: try 3 of 3, the last\n"},
    {"TryLoopWhoseSecondTryPassesLeavesNoReport", "",
     // The flash's SCRATCH, alone between BYPASS registers, reads zeros on
     // the first try and the word written by it on the second.
     "sir 18\n"
     "    tdi 2F FF C0\n"
     "enddata\n"
     "tryloop 2 {\n"
     "    sdr 18\n"
     "        tdi 2C 48 00\n"
     "        tdo 2C 48 00\n"
     "        mask FF FF 00\n"
     "    enddata\n"
     "    endblock\n"
     "}\n",
     0, ""},
    {"UsercodeThatDiffersGoesOn", "",
     // The comment's control character reaches the terminal escaped.
     FPGA_ALONE + "sir 6\n"
                  "    tdi 10\n"  // USERCODE
                  "enddata\n"
                  "bytes 64 03 41 1B 42\n"  // COMMENT "A\x1bB"
                  "ucodecheck\n"
                  "sdr 32\n"
                  "    tdi 00*4\n"
                  "    tdo 00 00 C0 FF\n"
                  "enddata\n",
     0,
     "  scan:     SDR at offset 0x0032, the 2nd scan run in this file\n"
     "  register: DR, 32 bits\n"
     "  comment:  A\\x1BB\n"
     "  expected: 0xFF030000\n"
     "  read:     0x00C0FFEE\n"
     "  mask:     0xFFFFFFFF\n"
     "  first differing bit: 1 (expected 0, read 1; bit 0 is shifted first)\n"},
};

class FailureReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(FailureReport, SaysWhereTheCompareFailed) {
    const ReportCase& c = GetParam();
    TempDir dir;
    const std::string zasm = dir.write("case.zasm", PRELUDE + c.body + "endfile\n");
    const std::string zok = dir / "case.zok";
    const ProcessResult assembled = run_process(ZOKASM_PATH, {zasm, "-o", zok});
    ASSERT_EQ(assembled.exit_code, 0) << assembled.err;
    std::vector<std::string> args;
    if (!c.chain.empty()) args = {"--chain", dir.write("chain.toml", c.chain)};
    args.push_back("case.zok");
    const ProcessResult r = run_zok_sim(args, dir.path().string());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    if (c.report.empty()) {
        EXPECT_EQ(r.err, "");
    } else if (c.exit_code == 0) {
        EXPECT_EQ(r.err, "USERCODE differs in case.zok; programming goes on\n" + c.report);
        EXPECT_NE(r.out.find("USERCODE verification failed.  Continue programming......\n\n"
                             "+=======+\n| PASS! |"),
                  std::string::npos)
            << r.out;
    } else {
        EXPECT_EQ(r.err, "Verification failed in case.zok\n" + c.report);
        EXPECT_NE(r.out.find("Failed due to verification fail"), std::string::npos) << r.out;
    }
}

// A name with a control byte (here one that clears the screen) reaches the
// terminal escaped, as comment text does.
TEST(FailureReportName, ControlBytesAreEscaped) {
    TempDir dir;
    const ReportCase& c = REPORT_CASES[0];
    const std::string zasm = dir.write("case.zasm", PRELUDE + c.body + "endfile\n");
    const std::string name = "x\x1b[2J\\y.zok";
    const ProcessResult assembled = run_process(ZOKASM_PATH, {zasm, "-o", dir / name});
    ASSERT_EQ(assembled.exit_code, 0) << assembled.err;
    const ProcessResult r = run_zok_sim({name}, dir.path().string());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_EQ(r.err, "Verification failed in x\\x1B[2J\\x5Cy.zok\n" + c.report);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureReport, ::testing::ValuesIn(REPORT_CASES),
                         [](const auto& param_info) {
                             return std::string(param_info.param.label);
                         });

}  // namespace
}  // namespace zok::test

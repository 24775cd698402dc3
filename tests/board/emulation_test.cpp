// The board's zok on this machine, under qemu-i386: on a CPU model that
// reports the Geode LX's CPUID it gets as far as the missing MSR device; on
// another processor its processor check refuses first. Standard output byte
// for byte, as a production line sees it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace zok::test {
namespace {

// The Geode LX's CPUID: AuthenticAMD, family 5, model 10, with MMX and
// 3DNow! and their extensions, no SSE.
const std::string GEODE_LX =
    "pentium2,vendor=AuthenticAMD,family=5,model=10,+3dnow,+3dnowext,+mmxext";
// A Pentium II: GenuineIntel.
const std::string OTHER_PROCESSOR = "pentium2";

ProcessResult run_emulated(const std::string& cpu, const std::string& zok,
                           const std::vector<std::string>& args) {
    std::vector<std::string> qemu_args{"-cpu", cpu, zok};
    qemu_args.insert(qemu_args.end(), args.begin(), args.end());
    return run_process(QEMU_I386_PATH, qemu_args);
}

struct EmulatedCase {
    const char* label;
    const std::string* cpu;
    std::vector<std::string> args;
    std::string expected_after_banner;
};

class Emulated : public ::testing::TestWithParam<EmulatedCase> {};

TEST_P(Emulated, PrintsAndExitsExactly) {
    const EmulatedCase& c = GetParam();
    // On a machine with an MSR device the Geode model would get past the
    // check into the host's own registers.
    if (c.cpu == &GEODE_LX && !c.args.empty() && access("/dev/cpu/0/msr", F_OK) == 0)
        GTEST_SKIP() << "this machine has an MSR device; the board's zok must not reach it";
    const ProcessResult r = run_emulated(*c.cpu, ZOK_PATH, c.args);
    EXPECT_EQ(r.out, banner() + c.expected_after_banner);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
}

const std::string DEMO = std::string(ZOK_BUILD_DIR) + "/examples/demo.zok";

INSTANTIATE_TEST_SUITE_P(
    Cases, Emulated,
    ::testing::Values(
        EmulatedCase{"GeodeNoArguments", &GEODE_LX, {}, usage()},
        EmulatedCase{"GeodeProgramFile",
                     &GEODE_LX,
                     {DEMO},
                     "Error: the MSR device is missing (load the msr kernel module)\n\n"},
        EmulatedCase{"GeodeDelayAndProgramFile",
                     &GEODE_LX,
                     {"-t", "25", DEMO},
                     "Error: the MSR device is missing (load the msr kernel module)\n\n"},
        EmulatedCase{"OtherProcessorNoArguments", &OTHER_PROCESSOR, {}, usage()},
        EmulatedCase{"OtherProcessorProgramFile",
                     &OTHER_PROCESSOR,
                     {DEMO},
                     "Error: this processor is not an AMD Geode LX; the JTAG pins can only be "
                     "driven on the board (use zok-sim for the simulated board)\n\n"}),
    [](const ::testing::TestParamInfo<EmulatedCase>& p) { return p.param.label; });

}  // namespace
}  // namespace zok::test

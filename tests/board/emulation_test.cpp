// SPDX-License-Identifier: Apache-2.0
// The board's zok on this machine, as built and as shipped in the board's
// tarball, under qemu-i386: on a CPU model that reports the Geode LX's CPUID
// it gets as far as the missing MSR device; on another processor its
// processor check refuses first. Standard output byte for byte, as a
// production line sees it. And the tarball itself: its files, its sum, and
// a zok that is static, 32-bit, stripped and small.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/program_builder.h"

namespace zok::test {
namespace {

// The Geode LX's CPUID: AuthenticAMD, family 5, model 10, with MMX and
// 3DNow! and their extensions, no SSE.
const std::string GEODE_LX =
    "pentium2,vendor=AuthenticAMD,family=5,model=10,+3dnow,+3dnowext,+mmxext";
// qemu's pentium2 model: another vendor's processor.
const std::string OTHER_PROCESSOR = "pentium2";

ProcessResult run_emulated(const std::string& cpu, const std::string& zok,
                           const std::vector<std::string>& args) {
    std::vector<std::string> qemu_args{"-cpu", cpu, zok};
    qemu_args.insert(qemu_args.end(), args.begin(), args.end());
    return run_process(QEMU_I386_PATH, qemu_args);
}

const std::string TARBALL = ZOK_BOARD_TARBALL;
const std::string FOLDER = std::filesystem::path(TARBALL).stem().stem().string();

// The tarball unpacked in the test's temporary folder (once per process).
const std::string& unpacked() {
    static const std::string dir = [] {
        const std::string into = std::string(temp_dir()) + "/board";
        std::filesystem::create_directories(into);
        const ProcessResult r = run_process(TAR_PATH, {"-xzf", TARBALL, "-C", into});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return into + "/" + FOLDER;
    }();
    return dir;
}

std::string shipped_zok() {
    return unpacked() + "/bin/zok";
}

struct EmulatedCase {
    const char* label;
    const std::string* cpu;
    std::vector<std::string> args;
    std::string expected_after_banner;
};

// The label, for the test's name in listings.
void PrintTo(const EmulatedCase& c, std::ostream* os) {
    *os << c.label;
}

class Emulated : public ::testing::TestWithParam<EmulatedCase> {};

TEST_P(Emulated, PrintsAndExitsExactly) {
    const EmulatedCase& c = GetParam();
    // On a machine with an MSR device the Geode model would get past the
    // check into the host's own registers.
    if (c.cpu == &GEODE_LX && !c.args.empty() && access("/dev/cpu/0/msr", F_OK) == 0)
        GTEST_SKIP() << "this machine has an MSR device; the board's zok must not reach it";
    for (const std::string& zok : {std::string(ZOK_PATH), shipped_zok()}) {
        SCOPED_TRACE(zok);
        const ProcessResult r = run_emulated(*c.cpu, zok, c.args);
        EXPECT_EQ(r.out, banner() + c.expected_after_banner);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "");
    }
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

TEST(BoardTarball, HoldsTheBoardsFilesAndItsSum) {
    const std::string build_dir = std::filesystem::path(TARBALL).parent_path().string();
    const ProcessResult sum = run_process(SHA256SUM_PATH, {"-c", TARBALL + ".sha256"}, build_dir);
    EXPECT_EQ(sum.out, std::filesystem::path(TARBALL).filename().string() + ": OK\n") << sum.err;

    const ProcessResult listing = run_process(TAR_PATH, {"-tzf", TARBALL});
    const std::string f = FOLDER + "/";
    EXPECT_EQ(listing.out, f + "\n" + f + "bin/\n" + f + "bin/zok\n" + f + "share/\n" + f +
                               "share/doc/\n" + f + "share/doc/zok/\n" + f +
                               "share/doc/zok/LICENSE\n" + f + "share/doc/zok/board.md\n" + f +
                               "share/man/\n" + f + "share/man/man1/\n" + f +
                               "share/man/man1/zok.1\n");
    const std::string source = ZOK_SOURCE_DIR;
    EXPECT_TRUE(read_file(unpacked() + "/share/man/man1/zok.1") ==
                read_file(source + "/docs/man/zok.1"));
    EXPECT_TRUE(read_file(unpacked() + "/share/doc/zok/board.md") ==
                read_file(source + "/docs/board.md"));
}

// What the ELF header and the program and section headers of a file say.
struct ElfFacts {
    bool elf32_i386_executable = false;
    bool interpreter_or_dynamic = false;  // needs a loader or shared libraries
    bool symbols = false;                 // not stripped
};

ElfFacts elf_facts(const std::string& path) {
    const std::string bytes = read_file(path);
    ElfFacts facts;
    Elf32_Ehdr header{};
    if (bytes.size() < sizeof header) return facts;
    std::memcpy(&header, bytes.data(), sizeof header);
    facts.elf32_i386_executable = std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                                  header.e_ident[EI_CLASS] == ELFCLASS32 &&
                                  header.e_ident[EI_DATA] == ELFDATA2LSB &&
                                  header.e_type == ET_EXEC && header.e_machine == EM_386;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf32_Phdr program{};
        const std::size_t at = header.e_phoff + i * std::size_t{header.e_phentsize};
        if (at + sizeof program > bytes.size()) break;
        std::memcpy(&program, bytes.data() + at, sizeof program);
        if (program.p_type == PT_INTERP || program.p_type == PT_DYNAMIC)
            facts.interpreter_or_dynamic = true;
    }
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf32_Shdr section{};
        const std::size_t at = header.e_shoff + i * std::size_t{header.e_shentsize};
        if (at + sizeof section > bytes.size()) break;
        std::memcpy(&section, bytes.data() + at, sizeof section);
        if (section.sh_type == SHT_SYMTAB) facts.symbols = true;
    }
    return facts;
}

TEST(BoardExecutable, StaticThirtyTwoBitAndShippedStrippedWithinOneMebibyte) {
    const ElfFacts built = elf_facts(ZOK_PATH);
    EXPECT_TRUE(built.elf32_i386_executable);
    EXPECT_FALSE(built.interpreter_or_dynamic);

    const ElfFacts shipped = elf_facts(shipped_zok());
    EXPECT_TRUE(shipped.elf32_i386_executable);
    EXPECT_FALSE(shipped.interpreter_or_dynamic);
    EXPECT_FALSE(shipped.symbols);
    EXPECT_LE(std::filesystem::file_size(shipped_zok()), 1024u * 1024u);
}

}  // namespace
}  // namespace zok::test

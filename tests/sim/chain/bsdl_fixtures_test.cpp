// SPDX-License-Identifier: Apache-2.0
// The real BSDL files of ../shared/fixtures/bsdl, each as the device of a
// chain file, against the values read from the file by hand: the entity
// name, INSTRUCTION_LENGTH, INSTRUCTION_CAPTURE, IDCODE_REGISTER and
// USERCODE_REGISTER with their X bits as 0, every opcode of
// INSTRUCTION_OPCODE, the register of each instruction (REGISTER_ACCESS, or
// the standard's for the standard instructions, BYPASS for the rest) and
// every register length.
#include <gtest/gtest.h>

#include <filesystem>

#include "chain_expect.h"
#include "sim/chain/chain.h"
#include "support/shared_fixtures.h"

namespace zok::sim {
namespace {

namespace fs = std::filesystem;

// A row pairs one file with the complete device that reading it must give. The first test loads
// each row as a chain of its own, and the second puts the files of all rows into one chain, so a
// new row is picked up by both tests without further code.
struct Fixture {
    // A bare name without a directory. It is pasted as it stands between the quotes of a TOML
    // string, so it must hold no double quote and no backslash.
    const char* file;
    // Compared as a whole with the device that was read, so a field left out of a row is checked
    // too: it keeps the default of DeviceConfig. The sn74bct8244a row names no idcode in this way,
    // while the XC7S50 row says usercode 0 outright, because its file has the register with
    // nothing but X bits.
    DeviceConfig device;
};

// The selects of a row name the register of every instruction except BYPASS, IDCODE and USERCODE,
// and its registers give a length to every register selected there other than BYPASS. An
// instruction can have several opcodes, such as SAMPLE of the sn74bct8244a with 0b00000010 and
// 0b10000010, and two instructions can share one, such as SAMPLE and PRELOAD of the LPC1857 with
// 0b00001. For an X read as 0, take the idcode 0x0150203F: bits 15 to 12 are 0010, and the last of
// these zeros is the X.
const Fixture kFixtures[] = {
    {"atmel_atf1502as_j44.bsd",
     {.name = "F1502AS_J44",
      .ir_length = 10,
      .ir_capture = 0b0001011001,
      .idcode = 0x0150203F,  // bit 12 is X
      .instructions = {{"EXTEST", {0b0000000000}},
                       {"BYPASS", {0b1111111111}},
                       {"SAMPLE", {0b0001010101}},
                       {"IDCODE", {0b0001011001}}},
      .selects = {{"EXTEST", "BOUNDARY"}, {"SAMPLE", "BOUNDARY"}},
      .registers = {{"BOUNDARY", 96}}}},
    {"microchip_m2s025ts_vf256.BSD",
     {.name = "M2S025TSvf256",
      .ir_length = 8,
      .ir_capture = 0b01,  // XXXXXX01
      .idcode = 0x0F8041CF,
      .usercode = 0,
      .instructions = {{"BYPASS", {0b11111111}},
                       {"IDCODE", {0b00001111}},
                       {"EXTEST", {0b00000000}},
                       {"SAMPLE", {0b00000001}},
                       {"HIGHZ", {0b00000111}},
                       {"CLAMP", {0b00000101}},
                       {"INTEST", {0b00000110}},
                       {"USERCODE", {0b00001110}}},
      .selects = {{"EXTEST", "BOUNDARY"},
                  {"SAMPLE", "BOUNDARY"},
                  {"INTEST", "BOUNDARY"},
                  {"HIGHZ", "BYPASS"},
                  {"CLAMP", "BYPASS"}},
      .registers = {{"BOUNDARY", 882}}}},
    {"nxp_lpc1857fet256.bsd",
     {.name = "LPC1857FET256",
      .ir_length = 5,
      .ir_capture = 0b00001,
      .idcode = 0x7284E02B,
      .instructions = {{"BYPASS", {0b11111}},
                       {"EXTEST", {0b00000}},
                       {"SAMPLE", {0b00001}},
                       {"PRELOAD", {0b00001}},
                       {"CLAMP", {0b00010}},
                       {"IDCODE", {0b00011}},
                       {"HIGHZ", {0b00100}}},
      .selects = {{"EXTEST", "BOUNDARY"},
                  {"SAMPLE", "BOUNDARY"},
                  {"PRELOAD", "BOUNDARY"},
                  {"CLAMP", "BYPASS"},
                  {"HIGHZ", "BYPASS"}},
      .registers = {{"BOUNDARY", 545}}}},
    {"nxp_mpc5744p_bga257.bsdl",
     {.name = "MPC5744P",
      .ir_length = 5,
      .ir_capture = 0b00001,
      .idcode = 0x19B4501D,
      .instructions = {{"BYPASS", {0b11111}},
                       {"EXTEST", {0b00100}},
                       {"IDCODE", {0b00001}},
                       {"PRELOAD", {0b00010}},
                       {"SAMPLE", {0b00011}},
                       {"CLAMP", {0b01100}},
                       {"PRIVATE_TCU_TAP", {0b11011}},
                       {"PRIVATE_TC", {0b00110}},
                       {"PRIVATE",
                        {0b10000, 0b10001, 0b10010, 0b10011, 0b10100, 0b10101, 0b10110, 0b10111,
                         0b11000, 0b11001, 0b11010, 0b11100, 0b11101, 0b11110, 0b01001, 0b00101,
                         0b00111, 0b01000, 0b01010, 0b01011, 0b01101, 0b01110, 0b01111}}},
      .selects = {{"EXTEST", "BOUNDARY"},
                  {"PRELOAD", "BOUNDARY"},
                  {"SAMPLE", "BOUNDARY"},
                  {"CLAMP", "BYPASS"},
                  {"PRIVATE_TCU_TAP", "JTAGC_AUX_11"},
                  {"PRIVATE_TC", "TEST_CTRL"},
                  {"PRIVATE", "BYPASS"}},
      .registers = {{"BOUNDARY", 246}, {"JTAGC_AUX_11", 6}, {"TEST_CTRL", 17}}}},
    {"st_cortexmx_stm32l4.bsd",
     {.name = "CortexMx",
      .ir_length = 4,
      .ir_capture = 0b0001,
      .idcode = 0x0BA00477,  // version XXXX
      .instructions = {{"EXTEST", {0b0000}},
                       {"INTEST", {0b0001}},
                       {"SAMPLE", {0b0010}},
                       {"PRELOAD", {0b0010}},
                       {"IDCODE", {0b1110}},
                       {"BYPASS", {0b1111}}},
      .selects = {{"EXTEST", "BOUNDARY"},
                  {"INTEST", "BOUNDARY"},
                  {"SAMPLE", "BOUNDARY"},
                  {"PRELOAD", "BOUNDARY"}},
      .registers = {{"BOUNDARY", 1}}}},
    {"st_stm32l431_433_443_lqfp64.bsdl",
     {.name = "STM32L431_433_443_LQFP64",
      .ir_length = 5,
      .ir_capture = 0b00001,  // XXX01
      .idcode = 0x06435041,
      .instructions = {{"BYPASS", {0b11111}},
                       {"EXTEST", {0b00000}},
                       {"SAMPLE", {0b00010}},
                       {"PRELOAD", {0b00010}},
                       {"IDCODE", {0b00001}}},
      .selects = {{"EXTEST", "BOUNDARY"}, {"SAMPLE", "BOUNDARY"}, {"PRELOAD", "BOUNDARY"}},
      .registers = {{"BOUNDARY", 234}}}},
    {"ti_sn74bct8244a.bsm",  // no IDCODE register
     {.name = "sn74bct8244a",
      .ir_length = 8,
      .ir_capture = 0b10000001,
      .instructions = {{"EXTEST", {0b00000000, 0b10000000}},
                       {"BYPASS", {0b11111111, 0b10000100, 0b00000101, 0b10001000, 0b00000001}},
                       {"SAMPLE", {0b00000010, 0b10000010}},
                       {"INTEST", {0b00000011, 0b10000011}},
                       {"HIGHZ", {0b00000110, 0b10000110}},
                       {"CLAMP", {0b00000111, 0b10000111}},
                       {"RUNT", {0b00001001, 0b10001001}},
                       {"READBN", {0b00001010, 0b10001010}},
                       {"READBT", {0b00001011, 0b10001011}},
                       {"CELLTST", {0b00001100, 0b10001100}},
                       {"TOPHIP", {0b00001101, 0b10001101}},
                       {"SCANCN", {0b00001110, 0b10001110}},
                       {"SCANCT", {0b00001111, 0b10001111}}},
      .selects = {{"EXTEST", "BOUNDARY"},
                  {"INTEST", "BOUNDARY"},
                  {"SAMPLE", "BOUNDARY"},
                  {"READBN", "BOUNDARY"},
                  {"READBT", "BOUNDARY"},
                  {"CELLTST", "BOUNDARY"},
                  {"HIGHZ", "BYPASS"},
                  {"CLAMP", "BYPASS"},
                  {"RUNT", "BYPASS"},
                  {"TOPHIP", "BYPASS"},
                  {"SCANCN", "BCR"},
                  {"SCANCT", "BCR"}},
      .registers = {{"BOUNDARY", 18}, {"BCR", 2}}}},
    {"xilinx_xc7s50_csga324.bsdl",
     {.name = "XC7S50_CSGA324",
      .ir_length = 6,
      .ir_capture = 0b01,  // XXXX01
      .idcode = 0x0362F093,
      .usercode = 0,  // all X
      .instructions = {{"IDCODE", {0b001001}},          {"BYPASS", {0b111111}},
                       {"EXTEST", {0b100110}},          {"SAMPLE", {0b000001}},
                       {"PRELOAD", {0b000001}},         {"USERCODE", {0b001000}},
                       {"HIGHZ", {0b001010}},           {"EXTEST_PULSE", {0b111100}},
                       {"EXTEST_TRAIN", {0b111101}},    {"ISC_ENABLE", {0b010000}},
                       {"ISC_PROGRAM", {0b010001}},     {"ISC_NOOP", {0b010100}},
                       {"XSC_READ_RSVD", {0b010101}},   {"ISC_DISABLE", {0b010110}},
                       {"XSC_PROGRAM_KEY", {0b010010}}, {"XSC_DNA", {0b010111}},
                       {"CFG_OUT", {0b000100}},         {"CFG_IN", {0b000101}},
                       {"JPROGRAM", {0b001011}},        {"JSTART", {0b001100}},
                       {"JSHUTDOWN", {0b001101}},       {"FUSE_CTS", {0b110000}},
                       {"FUSE_KEY", {0b110001}},        {"FUSE_DNA", {0b110010}},
                       {"FUSE_USER", {0b110011}},       {"FUSE_CNTL", {0b110100}},
                       {"USER1", {0b000010}},           {"USER2", {0b000011}},
                       {"USER3", {0b100010}},           {"USER4", {0b100011}},
                       {"XADC_DRP", {0b110111}},        {"INTEST_RSVD", {0b000111}}},
      // The private instructions name no register: BYPASS.
      .selects =
          {{"EXTEST", "BOUNDARY"},        {"SAMPLE", "BOUNDARY"},       {"PRELOAD", "BOUNDARY"},
           {"EXTEST_PULSE", "BOUNDARY"},  {"EXTEST_TRAIN", "BOUNDARY"}, {"HIGHZ", "BYPASS"},
           {"XSC_DNA", "DATAREG"},        {"ISC_ENABLE", "BYPASS"},     {"ISC_PROGRAM", "BYPASS"},
           {"ISC_NOOP", "BYPASS"},        {"XSC_READ_RSVD", "BYPASS"},  {"ISC_DISABLE", "BYPASS"},
           {"XSC_PROGRAM_KEY", "BYPASS"}, {"CFG_OUT", "BYPASS"},        {"CFG_IN", "BYPASS"},
           {"JPROGRAM", "BYPASS"},        {"JSTART", "BYPASS"},         {"JSHUTDOWN", "BYPASS"},
           {"FUSE_CTS", "BYPASS"},        {"FUSE_KEY", "BYPASS"},       {"FUSE_DNA", "BYPASS"},
           {"FUSE_USER", "BYPASS"},       {"FUSE_CNTL", "BYPASS"},      {"USER1", "BYPASS"},
           {"USER2", "BYPASS"},           {"USER3", "BYPASS"},          {"USER4", "BYPASS"},
           {"XADC_DRP", "BYPASS"},        {"INTEST_RSVD", "BYPASS"}},
      .registers = {{"BOUNDARY", 812}, {"DATAREG", 57}}}},
};

// GoogleTest builds a new object of this class for each test, so the tests share nothing but the
// table and the files on disk, which they only read. They can run in any order or alone.
class BsdlFixtures : public ::testing::Test {
  protected:
    // The check stands here and not in the tests because GoogleTest leaves out the body of a test
    // whose SetUp skips. Without it the walk over the directory in the first test would throw
    // where the fixtures are not there.
    void SetUp() override { ZOK_SKIP_WITHOUT_SHARED_FIXTURES(dir_); }
    // A chain file of one device, as if it stood beside the fixtures.
    std::optional<ChainConfig> chain_of(const std::string& file, std::string& error) const {
        // Warnings come back apart from the error, since a text can be read with success and still
        // draw some. They are collected here so that they can be checked below.
        std::vector<std::string> warnings;
        // The path puts the text into the directory of the fixtures, which is what lets a bare
        // file name lead to the file. On failure the result is empty and the caller prints the
        // error, which is why the error is a parameter and not a local.
        auto config = parse_chain_text("[[device]]\nbsdl = \"" + file + "\"\n",
                                       (dir_ / "chain.toml").string(), error, &warnings);
        // A real file must be read without a single warning. The check does not end the function,
        // so the result still goes back and the caller can report wrong values in the same run.
        EXPECT_EQ(warnings, std::vector<std::string>{});
        return config;
    }

    // A member with an initializer is set when the object is built, before SetUp runs, so the
    // check there already sees the path.
    const fs::path dir_ = ZOK_BSDL_FIXTURES;
};

// Works in two steps: the number of files is held against the number of rows, then each row is
// loaded through chain_of and compared. The first step is what makes a newly added file fail until
// somebody has written down its values.
TEST_F(BsdlFixtures, EveryFileGivesTheDeviceItDescribes) {
    std::size_t files = 0;
    // Only regular files directly in the directory count, whatever their ending. A note or a
    // licence text put beside the fixtures would therefore count as one more file and fail the
    // test.
    for (const auto& entry : fs::directory_iterator(dir_))
        files += entry.is_regular_file() ? 1U : 0U;
    // With the eight rows of the table, a ninth file gives 9 against 8. Only the numbers are
    // compared here; that a row names a file that exists comes out when it is loaded below. The
    // rows are checked even if the numbers differ.
    EXPECT_EQ(files, std::size(kFixtures)) << "a fixture without a row";

    for (const Fixture& fixture : kFixtures) {
        SCOPED_TRACE(fixture.file);
        std::string error;
        const auto config = chain_of(fixture.file, error);
        // Must be fatal, because the lines below read through the optional. It ends the whole
        // test, so the rows after the failing one are not tried.
        ASSERT_TRUE(config) << error;
        // Also fatal, since the next line takes element 0, which an empty list does not have.
        ASSERT_EQ(config->devices.size(), 1U);
        EXPECT_EQ(config->devices[0], fixture.device);
        // Reading a file well does not yet show that the model can be built from it. Building a
        // Chain from the same configuration covers that second step, and an exception is reported
        // under the file name of the trace above.
        EXPECT_NO_THROW(Chain{*config});
    }
}

// What zok-sim --describe prints for a chain of every fixture reads back as
// the same chain.
TEST_F(BsdlFixtures, DescribedChainReadsBackTheSame) {
    // One chain with a device table for each row, in the order of the rows, so devices with and
    // without an IDCODE and with instruction registers from 4 to 10 bits stand together in one
    // text.
    std::string text;
    for (const Fixture& fixture : kFixtures)
        text.append("[[device]]\nbsdl = \"").append(fixture.file).append("\"\n");
    std::string error;
    const auto config = parse_chain_text(text, (dir_ / "chain.toml").string(), error);
    ASSERT_TRUE(config) << error;
    // Guards the comparison at the end: if devices were lost in the first reading, the two chains
    // could still be equal and the test would pass on less than the full table.
    ASSERT_EQ(config->devices.size(), std::size(kFixtures));
    const std::string described = format_chain_file(*config);
    // This name has no directory in front, unlike the first one, so the text is not read as a
    // neighbour of the fixtures. What is compared has to come from the described text.
    const auto again = parse_chain_text(described, "described.toml", error);
    ASSERT_TRUE(again) << error << "\n" << described;
    // Compares the configurations and not the texts, so the described text may look different from
    // the one built above. It is printed on a mismatch, because it shows which value was lost on
    // the way.
    EXPECT_TRUE(*again == *config) << described;
}

}  // namespace
}  // namespace zok::sim

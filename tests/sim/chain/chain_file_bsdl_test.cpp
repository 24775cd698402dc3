// SPDX-License-Identifier: Apache-2.0
// Chain file devices that name a BSDL file: what the file gives, what the
// keys beside `bsdl` override, and refusals that name the BSDL file's line.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chain_expect.h"
#include "sim/chain/chain.h"
#include "support/temp_dir.h"

namespace zok::sim {
namespace {

using Opcodes = std::map<std::string, std::vector<std::uint64_t>>;
using Selects = std::map<std::string, std::string>;
using Lengths = std::map<std::string, std::uint32_t>;

const char* kPart = R"bsdl(entity PART is
  attribute INSTRUCTION_LENGTH of PART : entity is 4;
  attribute INSTRUCTION_OPCODE of PART : entity is "BYPASS (1111), EXTEST (0000), " &
    "SAMPLE (0010), PRELOAD (0010), IDCODE (0001), USERCODE (0011), DBG (0100)";
  attribute INSTRUCTION_CAPTURE of PART : entity is "XX01";
  attribute IDCODE_REGISTER of PART : entity is "XXXX0000000000000000000000000001";
  attribute USERCODE_REGISTER of PART : entity is "XXXXXXXXXXXXXXXXXXXXXXXXXXXX1010";
  attribute REGISTER_ACCESS of PART : entity is "DBGREG (DBG)";
  attribute BOUNDARY_LENGTH of PART : entity is 40;
end PART;
)bsdl";

// The BSDL files of these tests, by the path the chain file reader asks for.
const std::map<std::string, std::string> kFiles = {
    {"boards/parts/part.bsd", kPart},
    {"/abs/part.bsd", kPart},
    {"boards/parts/bad.bsd",
     "entity B is\n attribute INSTRUCTION_LENGTH of B : entity is 65;\nend B;\n"},
    {"boards/parts/allones.bsd",
     "entity A is\n attribute INSTRUCTION_LENGTH of A : entity is 4;\n"
     " attribute INSTRUCTION_OPCODE of A : entity is \"SAMPLE (1111)\";\n"
     " attribute BOUNDARY_LENGTH of A : entity is 4;\nend A;\n"},
    {"boards/parts/noid.bsd",
     "entity N is\n attribute INSTRUCTION_LENGTH of N : entity is 4;\n"
     " attribute INSTRUCTION_OPCODE of N : entity is \"IDCODE (0001)\";\nend N;\n"},
    {"boards/parts/noboundary.bsd",
     "entity N is\n attribute INSTRUCTION_LENGTH of N : entity is 4;\n"
     " attribute INSTRUCTION_OPCODE of N : entity is \"EXTEST (0000)\";\nend N;\n"},
};

// Takes the place of the disk. By the time it is asked, a relative path has the chain file's
// folder before it: "parts/part.bsd" in boards/t.toml is looked up as "boards/parts/part.bsd",
// while "/abs/part.bsd" is looked up unchanged.
bool read_from_table(const std::string& path, std::string& text, std::string& error) {
    const auto it = kFiles.find(path);
    if (it == kFiles.end()) {
        // The refusal of the missing file expects this text after the chain file's line and key,
        // so the message has to begin with the path.
        error = path + ": cannot open: No such file or directory";
        return false;
    }
    text = it->second;
    return true;
}

// The fixed name "boards/t.toml" does two jobs: it starts the error texts, and its folder is where
// relative BSDL paths begin.
std::optional<ChainConfig> parse(const std::string& text, std::string& error,
                                 std::vector<std::string>* warnings = nullptr) {
    return parse_chain_text(text, "boards/t.toml", error, warnings, read_from_table);
}

struct GoodDevice {
    const char* what;
    std::string text;
    // Compared whole, so a field left out of a row expects the default of DeviceConfig; it does
    // not mean that the field goes unchecked.
    DeviceConfig device;
    // The exact texts in order; an empty list expects that nothing was warned about.
    std::vector<std::string> warnings;
};

// The opcode strings of kPart read as binary numbers, the highest bit first: "0100" is 0x4.
const Opcodes kPartOpcodes = {{"BYPASS", {0xF}},  {"EXTEST", {0x0}}, {"SAMPLE", {0x2}},
                              {"PRELOAD", {0x2}}, {"IDCODE", {0x1}}, {"USERCODE", {0x3}},
                              {"DBG", {0x4}}};

// Holds just the instructions that select a register of another name, so BYPASS, IDCODE and
// USERCODE are absent. DBG gets DBGREG from REGISTER_ACCESS; kPart names no register for the other
// three, and the reader supplies BOUNDARY.
const Selects kPartSelects = {
    {"EXTEST", "BOUNDARY"}, {"SAMPLE", "BOUNDARY"}, {"PRELOAD", "BOUNDARY"}, {"DBG", "DBGREG"}};

// The first two rows differ in DBGREG: without a length it becomes 1 bit with a warning, and a
// length given beside bsdl silences that. In the last row a given opcode list replaces the file's,
// so SAMPLE is 0x6 and no longer 0x2, and selecting "SAMPLE" for SAMPLE removes its entry from
// selects. Its idcode 0xF0000001 is allowed because the top four bits of the file's pattern are X.
const GoodDevice kGoodDevices[] = {
    {"the file alone, X bits as 0",
     "[[device]]\nbsdl = \"parts/part.bsd\"\n",
     {.name = "PART",
      .ir_length = 4,
      .ir_capture = 0x1,
      .idcode = 0x00000001,
      .usercode = 0xA,
      .instructions = kPartOpcodes,
      .selects = kPartSelects,
      .registers = {{"BOUNDARY", 40}, {"DBGREG", 1}}},
     {"boards/parts/part.bsd:8: warning: register DBGREG has no length in the file; it is "
      "modelled as 1 bit (give registers.DBGREG beside bsdl)"}},
    {"an absolute path",
     "[[device]]\nbsdl = \"/abs/part.bsd\"\nregisters = { DBGREG = 3 }\n",
     {.name = "PART",
      .ir_length = 4,
      .idcode = 0x00000001,
      .usercode = 0xA,
      .instructions = kPartOpcodes,
      .selects = kPartSelects,
      .registers = {{"BOUNDARY", 40}, {"DBGREG", 3}}},
     {}},
    {"every key that may be given beside bsdl",
     R"([[device]]
name = "u7"
bsdl = "parts/part.bsd"
ir_length = 4
ir_capture = 0xD
idcode = 0xF0000001
usercode = 0x1234
[device.instructions]
SAMPLE = 0x6
NEW = [0x7, 0x8]
[device.selects]
SAMPLE = "SAMPLE"
NEW = "BOUNDARY"
[device.registers]
SAMPLE = 5
DBGREG = 9
BOUNDARY = 41
)",
     {.name = "u7",
      .ir_length = 4,
      .ir_capture = 0xD,
      .idcode = 0xF0000001,
      .usercode = 0x1234,
      .instructions = {{"BYPASS", {0xF}},
                       {"EXTEST", {0x0}},
                       {"SAMPLE", {0x6}},
                       {"PRELOAD", {0x2}},
                       {"IDCODE", {0x1}},
                       {"USERCODE", {0x3}},
                       {"DBG", {0x4}},
                       {"NEW", {0x7, 0x8}}},
      .selects =
          {{"EXTEST", "BOUNDARY"}, {"PRELOAD", "BOUNDARY"}, {"DBG", "DBGREG"}, {"NEW", "BOUNDARY"}},
      .registers = {{"BOUNDARY", 41}, {"DBGREG", 9}, {"SAMPLE", 5}}},
     {}},
};

TEST(ChainFileBsdl, TakesTheFileAndTheKeysBesideIt) {
    for (const GoodDevice& good : kGoodDevices) {
        SCOPED_TRACE(good.what);
        std::string error;
        std::vector<std::string> warnings;
        const auto config = parse(good.text, error, &warnings);
        // Must stop here on failure, since the next lines read through config; this also ends the
        // loop, so later rows do not run.
        ASSERT_TRUE(config) << error;
        ASSERT_EQ(config->devices.size(), 1U);
        EXPECT_EQ(config->devices[0], good.device);
        EXPECT_EQ(warnings, good.warnings);
    }
}

struct BadDevice {
    const char* what;
    std::string text;
    const char* error_start;  // "boards/t.toml:LINE: KEY: "
    const char* reason;       // a part of the rest
};

// Each message names two places: the chain file's line and key at the start, the BSDL file's line,
// where there is one, in the reason. A bad value from the file is blamed on the bsdl key, a bad
// value given beside it on its own key, as with ir_capture 0x10. The idcode 0x00000003 has bit 0
// set as an idcode must, so what refuses it is bit 1, which the pattern fixes at 0.
const BadDevice kBadDevices[] = {
    {"an ir_length other than the file's", "[[device]]\nbsdl = \"parts/part.bsd\"\nir_length = 8\n",
     "boards/t.toml:3: device[0].ir_length: ",
     "8 is not the file's INSTRUCTION_LENGTH 4 (boards/parts/part.bsd:2): every opcode of the "
     "file is that long"},
    {"an idcode the file's pattern does not allow",
     "[[device]]\nbsdl = \"parts/part.bsd\"\nidcode = 0x00000003\n",
     "boards/t.toml:3: device[0].idcode: ",
     "0x00000003 does not match the file's IDCODE_REGISTER "
     "\"XXXX0000000000000000000000000001\" (boards/parts/part.bsd:6)"},
    {"a file that cannot be read", "[[device]]\nbsdl = \"parts/missing.bsd\"\n",
     "boards/t.toml:2: device[0].bsdl: ", "boards/parts/missing.bsd: cannot open"},
    {"a fault of the file", "\n[[device]]\nbsdl = \"parts/bad.bsd\"\n",
     "boards/t.toml:3: device[0].bsdl: ",
     "boards/parts/bad.bsd:2: INSTRUCTION_LENGTH: 65 is too long"},
    {"a value of the file the chain model refuses", "[[device]]\nbsdl = \"parts/allones.bsd\"\n",
     "boards/t.toml:2: device[0].bsdl: ",
     "boards/parts/allones.bsd:3: INSTRUCTION_OPCODE SAMPLE: opcode 0xF is all ones, which is "
     "BYPASS"},
    {"an IDCODE instruction without IDCODE_REGISTER", "[[device]]\nbsdl = \"parts/noid.bsd\"\n",
     "boards/t.toml:2: device[0].bsdl: ",
     "boards/parts/noid.bsd:3: INSTRUCTION_OPCODE IDCODE: the IDCODE register needs the device's "
     "idcode"},
    {"a boundary register without a length", "[[device]]\nbsdl = \"parts/noboundary.bsd\"\n",
     "boards/t.toml:2: device[0].bsdl: ",
     "boards/parts/noboundary.bsd:3: the boundary register has no length"},
    {"a given value the chain model refuses",
     "[[device]]\nbsdl = \"parts/part.bsd\"\nir_capture = 0x10\n",
     "boards/t.toml:3: device[0].ir_capture: ", "0x10 does not fit ir_length 4"},
    {"an unknown key beside bsdl", "[[device]]\nbsdl = \"parts/part.bsd\"\ncolour = 1\n",
     "boards/t.toml:3: device[0].colour: ", "unknown key"},
    {"bsdl not a string", "[[device]]\nbsdl = 1\n",
     "boards/t.toml:2: device[0].bsdl: ", "must be a string"},
    {"bsdl empty", "[[device]]\nbsdl = \"\"\n",
     "boards/t.toml:2: device[0].bsdl: ", "must name a BSDL file"},
};

TEST(ChainFileBsdl, RefusesNamingTheBsdlFileAndItsLine) {
    for (const BadDevice& bad : kBadDevices) {
        SCOPED_TRACE(bad.what);
        std::string error;
        EXPECT_FALSE(parse(bad.text, error));
        testing::expect_refusal(error, bad.error_start, bad.reason);
    }
}

// From the disk, a BSDL path is relative to the chain file's folder, and a
// file that never ends (a device node) is refused once it is too large.
TEST(ChainFileBsdl, ReadsTheFileBesideTheChainFile) {
    const test::TempDir dir;
    // The subfolder makes the relative path count: it is found from the chain file's folder, not
    // from the folder the test runs in.
    std::filesystem::create_directories(dir.path() / "parts");
    dir.write("parts/part.bsd", kPart);
    const std::string chain = dir.write(
        "chain.toml", "[[device]]\nbsdl = \"parts/part.bsd\"\nregisters = { DBGREG = 2 }\n");
    std::string error;
    const auto config = parse_chain_file(chain, error);
    ASSERT_TRUE(config) << error;
    // The chain file gives no name, so "PART" can only have come from the entity in the BSDL file.
    EXPECT_EQ(config->devices.at(0).name, "PART");

    const std::string endless = dir.write("endless.toml", "[[device]]\nbsdl = \"/dev/zero\"\n");
    EXPECT_FALSE(parse_chain_file(endless, error));
    // Compared whole: the chain file's path, line and key come first, then the BSDL path with its
    // own reason.
    EXPECT_EQ(
        error,
        endless + ":2: device[0].bsdl: /dev/zero: larger than 16 MiB: no BSDL file is that large");
}

}  // namespace
}  // namespace zok::sim

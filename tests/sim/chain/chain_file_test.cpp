// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain_expect.h"
#include "sim/chain/chain.h"

namespace zok::sim {
namespace {

// Checks how chain file text becomes a ChainConfig, or is refused with a message that names file,
// line and key. Most tests hand text straight to parse_chain_text; one goes through
// parse_chain_file to cover paths, missing files and the size limit. Accepted configurations at
// the limits are also given to the Chain constructor, so that the reader and the model agree on
// what is valid. The last test pins the built-in default chain, whose values other tests rely on.
struct BadFile {
    const char* what;
    const char* text;
    const char* error_start;  // "t.toml:LINE: KEY: "
    const char* reason;       // a part of the reason
};

const BadFile kBadFiles[] = {
    {"not TOML", "[board]\npll_field = = 3\n", "t.toml:2: ", ""},
    {"unknown board key", "[board]\n\nspeed = 1\n", "t.toml:3: board.speed: ", "unknown key"},
    {"unknown top-level table", "[boards]\n", "t.toml:1: boards: ", "unknown key"},
    {"unknown device key", "[[device]]\nir_length = 4\nir_len = 4\n",
     "t.toml:3: device[0].ir_len: ", "unknown key"},
    {"board not a table", "board = 1\n", "t.toml:1: board: ", "must be a table"},
    {"device not an array of tables", "[device]\nir_length = 4\n",
     "t.toml:1: device: ", "array of tables"},
    {"string for a number", "[[device]]\nir_length = \"8\"\n",
     "t.toml:2: device[0].ir_length: ", "must be an integer"},
    {"number for a name", "[[device]]\nname = 3\nir_length = 8\n",
     "t.toml:2: device[0].name: ", "must be a string"},
    {"float", "[board]\nmsr_cycles = 1.5\n", "t.toml:2: board.msr_cycles: ", "must be an integer"},
    {"pll_field above 31", "[board]\npll_field = 32\n", "t.toml:2: board.pll_field: ", "0 to 31"},
    {"gpio_base above 0xFFFF", "[board]\ngpio_base = 0x10000\n",
     "t.toml:2: board.gpio_base: ", "0x10000 is outside 0x0 to 0xFFFF"},
    {"negative", "[board]\nport_cycles = -1\n", "t.toml:2: board.port_cycles: ", "negative"},
    // A free access would leave the cycle counter standing: no wait could end.
    {"msr_cycles 0", "[board]\nmsr_cycles = 0\n",
     "t.toml:2: board.msr_cycles: ", "0 is outside 1 to 65535"},
    {"port_cycles 0", "[board]\nport_cycles = 0\n",
     "t.toml:2: board.port_cycles: ", "0 is outside 1 to 65535"},
    {"msr_cycles above 65535", "[board]\nmsr_cycles = 65536\n",
     "t.toml:2: board.msr_cycles: ", "65536 is outside 1 to 65535"},
    {"port_cycles far above 65535", "[board]\nport_cycles = 0x7FFFFFFFFFFFFFFF\n",
     "t.toml:2: board.port_cycles: ", "9223372036854775807 is outside 1 to 65535"},
    {"ir_length missing", "\n[[device]]\nname = \"a\"\n",
     "t.toml:2: device[0].ir_length: ", "required"},
    {"ir_length below 2", "[[device]]\nir_length = 1\n",
     "t.toml:2: device[0].ir_length: ", "1 is too short"},
    {"ir_length above 64", "[[device]]\nir_length = 65\n", "t.toml:2: device[0].ir_length: ",
     "65 is too long: instruction registers of more than 64 bits are not supported"},
    {"ir_capture too wide", "[[device]]\nir_capture = 0x10\nir_length = 4\n",
     "t.toml:2: device[0].ir_capture: ", "0x10 does not fit ir_length 4"},
    {"idcode above 32 bits", "[[device]]\nir_length = 4\nidcode = 0x100000001\n",
     "t.toml:3: device[0].idcode: ", "outside 0x0 to 0xFFFFFFFF"},
    {"idcode bit 0 clear", "[[device]]\nir_length = 4\nidcode = 0x1A2B3C4C\n",
     "t.toml:3: device[0].idcode: ", "bit 0"},
    {"usercode above 32 bits", "[[device]]\nir_length = 4\nusercode = 0x100000000\n",
     "t.toml:3: device[0].usercode: ", "outside 0x0 to 0xFFFFFFFF"},
    {"opcode too wide", "[[device]]\nir_length = 4\n[device.instructions]\nX = 0x10\n",
     "t.toml:4: device[0].instructions.X: ", "0x10 does not fit ir_length 4"},
    {"all-ones opcode",
     "[[device]]\nir_length = 4\nregisters = { X = 1 }\n[device.instructions]\nX = 0xF\n",
     "t.toml:5: device[0].instructions.X: ", "BYPASS"},
    {"shared opcode",
     "[[device]]\nir_length = 4\nidcode = 1\ninstructions = { IDCODE = 1, USERCODE = 1 }\n",
     "t.toml:4: device[0].instructions.USERCODE: ", "already IDCODE"},
    {"IDCODE without idcode", "[[device]]\nir_length = 4\n[device.instructions]\nIDCODE = 1\n",
     "t.toml:4: device[0].instructions.IDCODE: ", "idcode"},
    {"empty opcode list", "[[device]]\nir_length = 4\n[device.instructions]\nBYPASS = []\n",
     "t.toml:4: device[0].instructions.BYPASS: ", "lists no opcode"},
    {"opcode neither number nor list", "[[device]]\nir_length = 4\ninstructions = { X = 1.5 }\n",
     "t.toml:3: device[0].instructions.X: ", "must be an integer"},
    {"opcode string not hexadecimal",
     "[[device]]\nir_length = 4\n[device.instructions]\nBYPASS = [0x3, \"3\"]\n",
     "t.toml:4: device[0].instructions.BYPASS: ", "\"3\" must be a hexadecimal"},
    {"opcode string above 64 bits",
     "[[device]]\nir_length = 64\n[device.instructions]\nBYPASS = \"0x1FFFFFFFFFFFFFFFF\"\n",
     "t.toml:4: device[0].instructions.BYPASS: ", "at most 64 bits"},
    {"opcode string too wide for the IR",
     "[[device]]\nir_length = 8\n[device.instructions]\nBYPASS = \"0x100\"\n",
     "t.toml:4: device[0].instructions.BYPASS: ", "0x100 does not fit ir_length 8"},
    {"opcode listed twice",
     "[[device]]\nir_length = 4\n[device.instructions]\nBYPASS = [1, 2, 1]\n",
     "t.toml:4: device[0].instructions.BYPASS: ", "0x1 is listed twice"},
    {"all ones in a list",
     "[[device]]\nir_length = 4\nregisters = { X = 1 }\n[device.instructions]\nX = [1, 0xF]\n",
     "t.toml:5: device[0].instructions.X: ", "all ones"},
    {"shared opcode, different registers",
     "[[device]]\nir_length = 4\nregisters = { B = 8 }\n[device.instructions]\nBYPASS = 2\n"
     "SAMPLE = 2\n[device.selects]\nSAMPLE = \"B\"\n",
     "t.toml:6: device[0].instructions.SAMPLE: ", "already BYPASS's, which selects BYPASS, not B"},
    {"selects for no instruction",
     "[[device]]\nir_length = 4\n[device.instructions]\nA = 1\n[device.selects]\nB = \"BYPASS\"\n",
     "t.toml:6: device[0].selects.B: ", "no instruction B"},
    {"selects not a name",
     "[[device]]\nir_length = 4\ninstructions = { A = 1 }\nselects = { A = 3 }\n",
     "t.toml:4: device[0].selects.A: ", "name of a register"},
    {"built-in instruction selects another register",
     "[[device]]\nir_length = 4\nidcode = 1\nregisters = { B = 8 }\ninstructions = { IDCODE = 1 }\n"
     "selects = { IDCODE = \"B\" }\n",
     "t.toml:6: device[0].selects.IDCODE: ", "the IDCODE instruction selects the IDCODE register"},
    {"selected register without a length",
     "[[device]]\nir_length = 4\n[device.instructions]\nSAMPLE = 1\n[device.selects]\nSAMPLE = "
     "\"BOUNDARY\"\n",
     "t.toml:6: device[0].selects.SAMPLE: ", "no registers.BOUNDARY"},
    {"selects IDCODE without idcode",
     "[[device]]\nir_length = 4\n[device.instructions]\nID = 1\n[device.selects]\nID = "
     "\"IDCODE\"\n",
     "t.toml:6: device[0].selects.ID: ", "idcode"},
    {"register without length",
     "[[device]]\nir_length = 4\n[device.instructions]\nSCRATCH = 2\n[device.registers]\nSCRATHC = "
     "8\n",
     "t.toml:4: device[0].instructions.SCRATCH: ", "without a length"},
    {"register length 0", "[[device]]\nir_length = 4\n[device.registers]\nX = 0\n",
     "t.toml:4: device[0].registers.X: ", "0 is outside 1 to 65535"},
    {"register length above 65535", "[[device]]\nir_length = 4\n[device.registers]\nX = 65536\n",
     "t.toml:4: device[0].registers.X: ", "65536 is outside 1 to 65535"},
    {"built-in register given a length",
     "[[device]]\nir_length = 4\n[device.registers]\nIDCODE = 32\n",
     "t.toml:4: device[0].registers.IDCODE: ", "built-in"},
    {"instructions not a table", "[[device]]\nir_length = 4\ninstructions = 3\n",
     "t.toml:3: device[0].instructions: ", "must be a table"},
    {"empty name", "[[device]]\nname = \"\"\nir_length = 4\n",
     "t.toml:2: device[0].name: ", "empty"},
    // The TOML reader's whitespace table has undefined behaviour for some
    // characters outside ASCII where a value may end (U+02FB here).
    {"outside ASCII after a value", "[board]\npll_field = 14\xCB\xBB\n",
     "t.toml:2: ", "only ASCII characters outside its comments"},
    {"outside ASCII in a name", "[[device]]\nname = \"caf\xC3\xA9\"\nir_length = 4\n",
     "t.toml:2: ", "only ASCII"},
    {"a # in a string starts no comment", "[[device]]\nname = \"a # \xC3\xA9\"\nir_length = 4\n",
     "t.toml:2: ", "only ASCII"},
    {"a quote escaped in a string ends it not",
     "[[device]]\nname = \"a \\\" # \xC3\xA9\"\nir_length = 4\n", "t.toml:2: ", "only ASCII"},
    {"error in a later device",
     "[[device]]\nir_length = 4\n\n[[device]]\nir_length = 3\nidcode = 2\n",
     "t.toml:6: device[1].idcode: ", "bit 0"},
};

TEST(ChainFile, RefusesWithFileLineAndKey) {
    for (const BadFile& bad : kBadFiles) {
        SCOPED_TRACE(bad.what);
        std::string error;
        // A refusal is an empty result together with a text in `error`; both are checked, since a
        // caller sees the failure by the first and shows the second.
        EXPECT_FALSE(parse_chain_text(bad.text, "t.toml", error));
        testing::expect_refusal(error, bad.error_start, bad.reason);
    }
}

TEST(ChainFile, ReadsHexadecimalNumbersAndAppliesDefaults) {
    // Mostly values at the edge of what is allowed: pll_field 0x1F is 31, the highest; ir_capture
    // 0x15 is 10101 and uses the full 5 bits of the IR; DATA's opcode 0x1E is one below the all
    // ones that belong to BYPASS. port_cycles and the first device's name are left out to show
    // their defaults.
    const char* text = R"(
[board]
pll_field = 0x1F
gpio_base = 0xFFFF
msr_cycles = 0xFFFF

[[device]]
ir_length = 0x5
ir_capture = 0x15
idcode = 0xFFFFFFFF
instructions = { IDCODE = 0x0, DATA = 0x1E, BYPASS = 0x03 }
registers = { DATA = 0xFFFF }

[[device]]
name = "second"
ir_length = 64
ir_capture = 0x7FFFFFFFFFFFFFFF
usercode = 0
)";
    std::string error;
    const auto config = parse_chain_text(text, "t.toml", error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->board.pll_field, 31U);
    EXPECT_EQ(config->board.gpio_base, 0xFFFF);
    // Not in the text, so this is the default, kept although other keys of the same table are
    // given.
    EXPECT_EQ(config->board.port_cycles, 100U);
    EXPECT_EQ(config->board.msr_cycles, 0xFFFFU);
    ASSERT_EQ(config->devices.size(), 2U);

    const DeviceConfig& first = config->devices[0];
    // A device without a name is called after its index in the chain, counted from 0.
    EXPECT_EQ(first.name, "device0");
    EXPECT_EQ(first.ir_length, 5U);
    EXPECT_EQ(first.ir_capture, 0x15U);
    EXPECT_EQ(first.idcode, 0xFFFFFFFFU);
    // Without a usercode key the value is all ones, unlike idcode, which stays unset when it is
    // not given.
    EXPECT_EQ(first.usercode, 0xFFFFFFFFU);
    // An opcode written as a plain number arrives as a list of one.
    EXPECT_EQ(first.instructions, (std::map<std::string, std::vector<std::uint64_t>>{
                                      {"IDCODE", {0}}, {"DATA", {0x1E}}, {"BYPASS", {3}}}));
    EXPECT_EQ(first.registers, (std::map<std::string, std::uint32_t>{{"DATA", 0xFFFF}}));

    const DeviceConfig& second = config->devices[1];
    EXPECT_EQ(second.name, "second");
    EXPECT_EQ(second.ir_length, 64U);
    // The largest number a signed 64-bit TOML integer can hold; anything higher has to be written
    // as a hexadecimal string.
    EXPECT_EQ(second.ir_capture, 0x7FFFFFFFFFFFFFFFU);
    // No value at all, not 0: whether a device has an IDCODE register depends on this being set.
    EXPECT_EQ(second.idcode, std::nullopt);
    // A usercode of 0 that was given is kept and is not mistaken for a missing one.
    EXPECT_EQ(second.usercode, 0U);
    EXPECT_NO_THROW(Chain{*config});
}

TEST(ChainFile, ReadsOpcodeListsAndTheRegistersInstructionsSelect) {
    // Two instructions may share an opcode when they select the same register: 0x1F serves BYPASS
    // and HIGHZ, both on BYPASS, and 0x02 serves SAMPLE and PRELOAD, both on BOUNDARY. That also
    // lets HIGHZ have the all-ones opcode. The second device writes values above
    // 0x7FFFFFFFFFFFFFFF as strings, because a TOML integer cannot hold them.
    const char* text = R"(
[[device]]
ir_length = 5
[device.instructions]
BYPASS = [0x1F, 0x10]
HIGHZ = 0x1F
SAMPLE = [0x02, 0x12]
PRELOAD = 0x02
[device.selects]
SAMPLE = "BOUNDARY"
PRELOAD = "BOUNDARY"
HIGHZ = "BYPASS"
BYPASS = "BYPASS"
[device.registers]
BOUNDARY = 12

[[device]]
ir_length = 64
ir_capture = "0xFFFFFFFFFFFFFFFD"
instructions = { BYPASS = "0xFFFFFFFFFFFFFFFF", X = ["0x8000000000000000", 1] }
registers = { X = 3 }
)";
    std::string error;
    const auto config = parse_chain_text(text, "t.toml", error);
    ASSERT_TRUE(config) << error;
    ASSERT_EQ(config->devices.size(), 2U);
    const DeviceConfig& first = config->devices[0];
    // The lists keep the file's order: BYPASS stays 0x1F, 0x10 and is not sorted. The order
    // matters, as the first opcode listed for IDCODE is the one a reset loads.
    EXPECT_EQ(first.instructions,
              (std::map<std::string, std::vector<std::uint64_t>>{{"BYPASS", {0x1F, 0x10}},
                                                                 {"HIGHZ", {0x1F}},
                                                                 {"SAMPLE", {0x02, 0x12}},
                                                                 {"PRELOAD", {0x02}}}));
    // An instruction that selects the register of its own name needs no entry.
    EXPECT_EQ(first.selects,
              (std::map<std::string, std::string>{
                  {"SAMPLE", "BOUNDARY"}, {"PRELOAD", "BOUNDARY"}, {"HIGHZ", "BYPASS"}}));
    const DeviceConfig& wide = config->devices[1];
    EXPECT_EQ(wide.ir_capture, 0xFFFFFFFFFFFFFFFDU);
    EXPECT_EQ(wide.instructions.at("BYPASS"), std::vector<std::uint64_t>{0xFFFFFFFFFFFFFFFF});
    // Strings and plain numbers may be mixed in one list. The first opcode has just bit 63 set,
    // which would be lost if the value passed through a signed number.
    EXPECT_EQ(wide.instructions.at("X"), (std::vector<std::uint64_t>{0x8000000000000000, 1}));
    EXPECT_NO_THROW(Chain{*config});
}

TEST(ChainFile, EmptyFileIsAnEmptyChainOnDefaultBoard) {
    std::string error;
    // A comment and nothing else: neither [board] nor [[device]] is required, and a chain without
    // devices is valid.
    const auto config = parse_chain_text("# nothing\n", "t.toml", error);
    ASSERT_TRUE(config) << error;
    EXPECT_TRUE(config->devices.empty());
    EXPECT_EQ(config->board.gpio_base, 0x6100);
}

TEST(ChainFile, TakesAnyTextInComments) {
    std::string error;
    // The bytes CB BB are the same character that is refused after a value in kBadFiles; in a
    // comment they are harmless. The name "a#b" holds a # that starts no comment, so the check has
    // to follow strings to know where a comment begins.
    const auto config = parse_chain_text(
        "# \xC2\xB5s and \xCB\xBB\n[[device]] # \xE2\x80\x94 the cpld\nname = \"a#b\" # "
        "\xC3\xA9\nir_length = 4\n",
        "t.toml", error);
    ASSERT_TRUE(config) << error;
    ASSERT_EQ(config->devices.size(), 1u);
    EXPECT_EQ(config->devices[0].name, "a#b");
}

// Editors on some systems begin a UTF-8 file with a byte order mark; the
// BSDL reader takes one, and so does the chain file. Only at the start: one
// later is a character outside ASCII like any other.
TEST(ChainFile, TakesAByteOrderMarkAtTheStart) {
    std::string error;
    const auto config = parse_chain_text("\xEF\xBB\xBF[[device]]\nname = \"cpld\"\nir_length = 4\n",
                                         "t.toml", error);
    ASSERT_TRUE(config) << error;
    ASSERT_EQ(config->devices.size(), 1u);
    EXPECT_EQ(config->devices[0].name, "cpld");
    // Two marks in a row: the first is taken, the second is refused on the same line. This shows
    // that one mark is skipped, not a run of them.
    EXPECT_FALSE(
        parse_chain_text("\xEF\xBB\xBF\xEF\xBB\xBF[[device]]\nir_length = 4\n", "t.toml", error));
    testing::expect_refusal(error, "t.toml:1: ", "only ASCII");
    EXPECT_FALSE(parse_chain_text("[[device]]\n\xEF\xBB\xBFir_length = 4\n", "t.toml", error));
    testing::expect_refusal(error, "t.toml:2: ", "only ASCII");
}

TEST(ChainFile, ReadsFromDiskAndNamesThePath) {
    // A folder of this test's own, removed also when an expectation fails.
    struct Folder {
        // mkdtemp needs the six X at the very end and replaces them in place, so this string is
        // first the pattern and then the folder's real path.
        std::string path = std::filesystem::temp_directory_path() / "zok-chain-XXXXXX";
        Folder() {
            // Without a folder, point at a path that should not exist: the files below cannot be
            // written and the first ASSERT reports it.
            if (::mkdtemp(path.data()) == nullptr) path = "/nonexistent";
        }
        ~Folder() {
            // The form of remove_all that takes an error code reports a failed removal there and
            // does not throw it out of the destructor.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } folder;
    const std::string dir = folder.path + "/";
    const std::string good = dir + "zok_chain_good.toml", bad = dir + "zok_chain_bad.toml";
    // The stream is a temporary, closed at the end of the statement, so the text is on the disk
    // before the parser opens the file.
    std::ofstream(good) << "[[device]]\nname = \"x\"\nir_length = 3\n";
    std::ofstream(bad) << "[[device]]\nir_length = 3\nidcode = 4\n";

    std::string error;
    const auto config = parse_chain_file(good, error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->devices.at(0).name, "x");

    EXPECT_FALSE(parse_chain_file(bad, error));
    // rfind with position 0 looks for the text at the very start and nowhere else, so this reads
    // "error starts with".
    EXPECT_EQ(error.rfind(bad + ":3: device[0].idcode: ", 0), 0U) << error;

    EXPECT_FALSE(parse_chain_file(dir + "zok_chain_missing.toml", error));
    EXPECT_EQ(error, dir + "zok_chain_missing.toml: cannot open: No such file or directory");

    // Larger than any chain file: refused by its size, before it is read.
    const std::string huge = dir + "zok_chain_huge.toml";
    // Begins as a valid chain file, so that its size is the one thing that can get it refused.
    std::ofstream(huge) << "[[device]]\nir_length = 3\n";
    // Grows the file to one byte over the limit without writing the 16 MiB; the added part reads
    // as zero bytes.
    std::filesystem::resize_file(huge, kMaxChainFileBytes + 1);
    EXPECT_FALSE(parse_chain_file(huge, error));
    EXPECT_EQ(error, huge + ": larger than 16 MiB: no chain file is that large");
    // What has no size is read no further than the limit.
    EXPECT_FALSE(parse_chain_file("/dev/zero", error));
    // A device node reports no useful size, so the refusal has to come from counting what was
    // read. Without that limit this read would not end.
    EXPECT_EQ(error, "/dev/zero: larger than 16 MiB: no chain file is that large");
}

// Chains a real board could not have, each one past the limit that keeps
// the model's memory bounded: refused at the device, register or
// instruction that goes past it.
TEST(ChainFile, RefusesChainsPastTheModelsLimits) {
    // Registers are kept by name: zero-padded, their order is the file's.
    const auto kRegisterName = [](std::size_t i) {
        // The longest name made here is "R65536", 7 bytes with its end mark. Five digits keep the
        // order by name equal to the order by number; unpadded, R10 would come before R2, and the
        // register refused at the limit would be another one.
        char name[16];
        std::snprintf(name, sizeof name, "R%05zu", i);
        return std::string(name);
    };
    auto devices = [](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += "[[device]]\nir_length = 2\n";
        return text;
    };
    auto registers = [&kRegisterName](std::size_t count, std::uint32_t length) {
        std::string text = "[[device]]\nir_length = 2\n[device.registers]\n";
        for (std::size_t i = 0; i < count; ++i)
            text += kRegisterName(i) + " = " + std::to_string(length) + "\n";
        return text;
    };
    // The opcodes are 0 to count - 1, at most 65536, well below the all ones of 17 bits, 131071.
    // TOML allows the comma left after the last one.
    auto opcodes = [](std::size_t count) {
        // IR of 17 bits: every opcode below all ones fits, each a BYPASS.
        std::string text = "[[device]]\nir_length = 17\n[device.instructions]\nBYPASS = [";
        for (std::size_t i = 0; i < count; ++i)
            text += std::to_string(i) + ",";
        return text + "]\n";
    };
    struct Case {
        const char* what;
        std::string text;
        // An empty text means that the chain must be accepted.
        const char* error;  // all of it
    };
    // In pairs: the last count that is accepted, then the first that is refused. The bits work out
    // as 256 * 65535 = 16776960, within 16777216, and 257 * 65535 = 16842495, past it. The pair
    // for the register count uses registers of 1 bit, so that the limit on bits is not reached
    // first.
    const Case cases[] = {
        {"1024 devices", devices(kMaxDevices), ""},
        {"1025 devices", devices(kMaxDevices + 1),
         "t.toml:2049: device[1024]: more than 1024 devices: no real chain holds that many"},
        {"256 registers of 65535 bits", registers(256, 65535), ""},
        {"257 registers of 65535 bits", registers(257, 65535),
         "t.toml:260: device[0].registers.R00256: the chain's registers hold more than 16777216 "
         "bits in all"},
        {"65536 registers", registers(kMaxChainRegisters, 1), ""},
        {"65537 registers", registers(kMaxChainRegisters + 1, 1),
         "t.toml:65540: device[0].registers.R65536: the chain's devices have more than 65536 "
         "registers in all"},
        {"65536 opcodes", opcodes(kMaxChainOpcodes), ""},
        {"65537 opcodes", opcodes(kMaxChainOpcodes + 1),
         "t.toml:4: device[0].instructions.BYPASS: the chain's instructions have more than 65536 "
         "opcodes in all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto config = parse_chain_text(c.text, "t.toml", error);
        EXPECT_EQ(error, c.error);
        // A configuration comes back exactly when no error is expected, so a message beside a
        // result would fail here.
        EXPECT_EQ(config.has_value(), std::string(c.error).empty());
        if (config) {
            // What the reader accepts at its limit, the model must accept as well.
            EXPECT_NO_THROW(Chain{*config});
        }
    }
    // Goes round the reader: the constructor keeps the limit on devices by itself and throws, as
    // it has no error text to fill.
    EXPECT_THROW(Chain(std::vector<DeviceConfig>(kMaxDevices + 1, {.name = "d", .ir_length = 2})),
                 std::invalid_argument);
}

TEST(DefaultChainFile, IsTheDocumentedThreeDevices) {
    // The devices are compared below; DefaultChain in the chain tests takes its opcodes, lengths
    // and codes from this same configuration, so a change here reaches those tests too.
    const ChainConfig& config = default_chain_config();
    EXPECT_EQ(config.board.pll_field, 14U);
    EXPECT_EQ(config.board.gpio_base, 0x6100);
    EXPECT_EQ(config.board.port_cycles, 100U);
    EXPECT_EQ(config.board.msr_cycles, 1000U);

    using Opcodes = std::map<std::string, std::vector<std::uint64_t>>;
    using Lengths = std::map<std::string, std::uint32_t>;
    // Filled by position, in the order name, ir_length, ir_capture, idcode, usercode,
    // instructions, selects, registers. The empty braces are selects: these instructions all
    // select the register of their own name. A field added to DeviceConfig before the last one
    // shifts the values here.
    const DeviceConfig expected[] = {
        {"cpld",
         8,
         0x01,
         0x1A2B3C4D,
         0xFFFFFFFF,
         Opcodes{{"IDCODE", {0x01}}, {"USERCODE", {0x03}}, {"SCRATCH", {0x10}}},
         {},
         Lengths{{"SCRATCH", 64}}},
        {"fpga",
         6,
         0x01,
         0x2B3C4D5F,
         0x00C0FFEE,
         Opcodes{{"IDCODE", {0x09}}, {"USERCODE", {0x08}}, {"SCRATCH", {0x02}}},
         {},
         Lengths{{"SCRATCH", 32}}},
        {"flash",
         4,
         0x1,
         0x3C4D5E6F,
         0xFFFFFFFF,
         Opcodes{{"IDCODE", {0x2}}, {"SCRATCH", {0x4}}},
         {},
         Lengths{{"SCRATCH", 16}}},
    };
    // Must stop on a different count, because the loop indexes both lists up to the size of
    // `expected`.
    ASSERT_EQ(config.devices.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(config.devices[i], expected[i]);
    }
}

}  // namespace
}  // namespace zok::sim

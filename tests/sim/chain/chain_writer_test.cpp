// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/chain/chain.h"

namespace zok::sim {
namespace {

// Checks the chain text that format_chain_file writes, first against exact output and then by
// round trip through parse_chain_text. The first test builds its ChainConfig directly, so the
// parser plays no part and the order, number widths and filled-in defaults are pinned. The second
// starts from text, then parses, writes and parses again, and requires an equal config and
// identical text.
TEST(ChainWriter, WritesEverythingExplicitly) {
    const ChainConfig config{
        .board = {.pll_field = 12, .gpio_base = 0x1000, .port_cycles = 50, .msr_cycles = 900},
        .devices = {{.name = "bs",
                     .ir_length = 5,
                     .ir_capture = 0x11,
                     .idcode = 0x0000ABCD,
                     .instructions = {{"BYPASS", {0x1F, 0x10}},
                                      {"IDCODE", {0x01}},
                                      {"SAMPLE", {0x02}},
                                      {"PRELOAD", {0x02}}},
                     .selects = {{"SAMPLE", "BOUNDARY"}, {"PRELOAD", "BOUNDARY"}},
                     .registers = {{"BOUNDARY", 12}}},
                    {.name = "plain", .ir_length = 2}}};
    // PRELOAD comes out before SAMPLE although the config gives them the other way round. BYPASS
    // and IDCODE have no select in the config, so each is written as selecting the register of its
    // own name. The opcodes of the 5-bit register take two hex digits, the 2-bit capture one.
    EXPECT_EQ(format_chain_file(config), R"([board]
pll_field = 12
gpio_base = 0x1000
port_cycles = 50
msr_cycles = 900

[[device]]
name = "bs"
ir_length = 5
ir_capture = 0x11
idcode = 0x0000ABCD
usercode = 0xFFFFFFFF
[device.instructions]
BYPASS = [0x1F, 0x10]
IDCODE = 0x01
PRELOAD = 0x02
SAMPLE = 0x02
[device.selects]
BYPASS = "BYPASS"
IDCODE = "IDCODE"
PRELOAD = "BOUNDARY"
SAMPLE = "BOUNDARY"
[device.registers]
BOUNDARY = 12

[[device]]
name = "plain"
ir_length = 2
ir_capture = 0x1
# no idcode: reset selects BYPASS
usercode = 0xFFFFFFFF
[device.instructions]
[device.selects]
[device.registers]
)");
}

// What the writer gives reads back as the chain it was given, whatever the
// names hold and however wide the values are.
TEST(ChainWriter, ReadsBackAsTheSameChain) {
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"the default chain", std::string(default_chain_text())},
        {"no devices", "[board]\npll_field = 31\ngpio_base = 0xFF00\nmsr_cycles = 65535\n"},
        {"names that need quoting",
         "[[device]]\nname = \"a "
         "\\\"b\\\"\\\\c\\td\\u0001\\u007F\\u00E9\\u2014\\U0001F50C\\r\\n\"\n"
         "ir_length = 4\n"
         "[device.instructions]\n\"SAMPLE/PRELOAD\" = [1, 2]\n\"\" = 3\n"
         "[device.selects]\n\"SAMPLE/PRELOAD\" = \"x.y z\"\n\"\" = \"x.y z\"\n"
         "[device.registers]\n\"x.y z\" = 9\n"},
        {"a 64-bit instruction register",
         "[[device]]\nir_length = 64\nir_capture = \"0x8000000000000001\"\nidcode = 0xFFFFFFFF\n"
         "usercode = 0\ninstructions = { BYPASS = [\"0xFFFFFFFFFFFFFFFF\", 0x7FFFFFFFFFFFFFFF], "
         "IDCODE = \"0xFFFFFFFFFFFFFFFE\" }\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto config = parse_chain_text(c.text, "in.toml", error);
        // ASSERT leaves the test here, so the dereference below never meets an empty result; later
        // cases then do not run.
        ASSERT_TRUE(config) << error;
        const std::string written = format_chain_file(*config);
        // The reader takes nothing outside ASCII but comments.
        EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](char ch) {
            // Where char is signed, a byte such as 0xE9 would be negative and pass the comparison
            // without the cast.
            return static_cast<unsigned char>(ch) < 0x80;
        })) << written;
        const auto again = parse_chain_text(written, "out.toml", error);
        ASSERT_TRUE(again) << error << "\n" << written;
        EXPECT_TRUE(*again == *config) << written;
        // The text must also be stable: writing the reread config may not change a byte, which
        // equality of the configs alone would not show.
        EXPECT_EQ(format_chain_file(*again), written);
    }
}

}  // namespace
}  // namespace zok::sim

// SPDX-License-Identifier: Apache-2.0
#include "sim/chain/chain.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "jtag_driver.h"

namespace zok::sim {
namespace {

using testing::bits_of;
using testing::concat;
using testing::Driver;
using testing::value_of;

// The default chain, nearest TDI first: cpld (IR 8), fpga (IR 6), flash (IR 4).
class DefaultChain : public ::testing::Test {
  protected:
    // Declared before the driver because members are built in this order and the driver is given
    // the chain. The tests scan through the driver and then ask this object what changed.
    Chain chain{default_chain_config()};
    Driver jtag{chain};

    // GoogleTest builds a new fixture for each test, so every test begins with a new chain, taken
    // through reset to idle, and with the SCRATCH registers at zero.
    void SetUp() override { jtag.reset_to_idle(); }

    // Loads one instruction per device; opcodes in chain order.
    void load(std::uint64_t cpld, std::uint64_t fpga, std::uint64_t flash) {
        // The bits for the device nearest TDO are shifted first.
        jtag.scan_ir(concat(concat(bits_of(flash, 4), bits_of(fpga, 6)), bits_of(cpld, 8)));
    }
};

TEST_F(DefaultChain, IrScanShiftsOutEachDevicesCapture) {
    // ir_capture ...01 of each device, the device nearest TDO first.
    const Bits out = jtag.scan_ir(Bits(18, true));
    // 4 bits of flash, then 6 of fpga, then 8 of cpld: the captures start at bits 0, 4 and 10,
    // which gives 0x411. The 18 ones shifted in meanwhile fill each IR with all ones, hence BYPASS
    // below.
    EXPECT_EQ(value_of(out), 0x1U | 0x01U << 4 | 0x01U << 10);
    for (std::size_t d = 0; d < 3; ++d)
        EXPECT_EQ(chain.instruction_name(d), "BYPASS");
}

TEST_F(DefaultChain, ResetSelectsIdcodeShiftedOutLsbFirst) {
    for (std::size_t d = 0; d < 3; ++d)
        EXPECT_EQ(chain.selected_register(d), "IDCODE");
    // Three IDCODE registers of 32 bits. The device nearest TDO comes out first, so flash leads
    // and cpld is last.
    const Bits out = jtag.scan_dr(Bits(96, false));
    EXPECT_EQ(out, concat(concat(bits_of(0x3C4D5E6F, 32), bits_of(0x2B3C4D5F, 32)),
                          bits_of(0x1A2B3C4D, 32)));
}

TEST_F(DefaultChain, BypassedDevicesAreAOneClockDelayEach) {
    // All ones for IRs of 8, 6 and 4 bits, which is BYPASS in each device.
    load(0xFF, 0x3F, 0xF);
    // A fixed seed gives the same bits on every run, so a failure can be repeated.
    std::mt19937 random(7);
    Bits in(200);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = (random() & 1) != 0;
    const Bits out = jtag.scan_dr(in);
    for (std::size_t i = 0; i < in.size(); ++i) {
        // BYPASS captures 0, so the first three bits out are the captures.
        ASSERT_EQ(out[i], i < 3 ? false : in[i - 3]) << "bit " << i;
    }
}

TEST_F(DefaultChain, UnlistedOpcodesSelectBypass) {
    struct Case {
        std::uint64_t opcode;
        const char* instruction;
        const char* reg;
    };
    // 0x00 and 0x55 are not listed for the cpld and must act as BYPASS.
    for (const Case& c : {Case{0x01, "IDCODE", "IDCODE"}, Case{0x03, "USERCODE", "USERCODE"},
                          Case{0x10, "SCRATCH", "SCRATCH"}, Case{0xFF, "BYPASS", "BYPASS"},
                          Case{0x00, "BYPASS", "BYPASS"}, Case{0x55, "BYPASS", "BYPASS"}}) {
        SCOPED_TRACE(c.opcode);
        load(c.opcode, 0x3F, 0xF);
        // The opcode is reported as it was loaded: 0x55 stays 0x55 and is not turned into the all
        // ones of BYPASS.
        EXPECT_EQ(chain.instruction_opcode(0), c.opcode);
        EXPECT_EQ(chain.instruction_name(0), c.instruction);
        EXPECT_EQ(chain.selected_register(0), c.reg);
    }
}

TEST_F(DefaultChain, ScratchGivesBackWhatWasWritten) {
    load(0x10, 0x02, 0x4);
    const std::uint64_t cpld = 0x0123456789ABCDEF, fpga = 0xCAFEF00D, flash = 0xBEEF;
    // 16 + 32 + 64 = 112 bits, the flash value first because it has the longest way to go.
    const Bits written = concat(concat(bits_of(flash, 16), bits_of(fpga, 32)), bits_of(cpld, 64));
    // Initially all zeros.
    EXPECT_EQ(jtag.scan_dr(written), Bits(112, false));
    EXPECT_EQ(chain.register_value_u64(0, "SCRATCH"), cpld);
    EXPECT_EQ(chain.register_value_u64(1, "SCRATCH"), fpga);
    EXPECT_EQ(chain.register_value_u64(2, "SCRATCH"), flash);
    // The second scan captures what the first one updated, so the same bits come out in the same
    // order.
    EXPECT_EQ(jtag.scan_dr(Bits(112, false)), written);
    // The read-back scan wrote zeros.
    EXPECT_EQ(chain.register_value_u64(0, "SCRATCH"), 0U);
}

TEST_F(DefaultChain, UsercodeCapturesUsercode) {
    load(0x03, 0x08, 0xF);  // flash has no USERCODE instruction: BYPASS
    // 1 bit of BYPASS in flash and 32 bits each of fpga and cpld make 65.
    const Bits out = jtag.scan_dr(Bits(65, true));
    EXPECT_EQ(out, concat(concat(bits_of(0, 1), bits_of(0x00C0FFEE, 32)), bits_of(0xFFFFFFFF, 32)));
    // USERCODE is read-only: the ones shifted in changed nothing.
    EXPECT_EQ(jtag.scan_dr(Bits(65, true)), out);
}

TEST_F(DefaultChain, AsynchronousResetRestoresIdcodeAndReleasesTdo) {
    load(0x10, 0x02, 0x4);
    // From idle, TMS 1, 0, 0 goes through Select-DR-Scan and Capture-DR to Shift-DR.
    jtag.clocks("100");  // Shift-DR
    // 40 of the 112 bits, so the scan is still under way when the reset comes.
    jtag.shift(Bits(40, false), false);
    // TDO has to be low here; otherwise the high level after the reset would prove nothing. The
    // argument is the TDI level, passed as the opposite of what is expected.
    ASSERT_FALSE(chain.tdo(true));
    // No clock edge follows: the reset must act at once.
    chain.test_logic_reset();
    EXPECT_TRUE(chain.tdo(false));
    for (std::size_t d = 0; d < 3; ++d) {
        EXPECT_EQ(chain.state(d), TapState::TestLogicReset);
        EXPECT_EQ(chain.instruction_name(d), "IDCODE");
    }
    // The interrupted scan never reached Update-DR.
    EXPECT_EQ(chain.register_value_u64(0, "SCRATCH"), 0U);
}

TEST(Chain, TdoChangesOnlyOnFallingEdgesAndOnlyInShiftStates) {
    // IR 0b0110 captured; IDCODE 0x...D (binary ...1101) selected after reset.
    Chain chain({{.name = "d", .ir_length = 4, .ir_capture = 0x6, .idcode = 0x1234567D}});
    // One line for each part of the walk: to idle; into Shift-DR; three more DR shifts; Exit1 and
    // Update; into Shift-IR; two more IR shifts; then Exit1-IR, Pause-IR, Exit2-IR and Update-IR.
    // Each entry into a shift state already shows a bit, hence 4 DR bits and 3 IR bits.
    const char* tms =
        "0"
        "100"
        "000"
        "11"
        "1100"
        "00"
        "1"
        "0"
        "1"
        "1";
    // The low four bits of 0x1234567D, 1101, with the lowest first.
    const bool idcode_bits[] = {true, false, true, true};
    // The low three bits of the capture 0110, again with the lowest first.
    const bool ir_bits[] = {false, true, true};
    std::size_t dr_shifts = 0, ir_shifts = 0;
    for (const char* p = tms; *p != '\0'; ++p) {
        const bool before = chain.tdo(false);
        chain.rising_edge(*p == '1', false);
        EXPECT_EQ(chain.tdo(false), before)
            << "rising edge into " << tap_state_name(chain.state(0));
        chain.falling_edge();
        const TapState s = chain.state(0);
        // Outside the shift states TDO is released and reads high, although TDI is held low
        // throughout.
        bool expected = true;
        if (s == TapState::ShiftDr) expected = idcode_bits[dr_shifts++];
        if (s == TapState::ShiftIr) expected = ir_bits[ir_shifts++];
        EXPECT_EQ(chain.tdo(false), expected) << "falling edge in " << tap_state_name(s);
    }
    // Shows that the walk really passed through the shift states; with no shifts the loop would
    // check just the released level.
    EXPECT_EQ(dr_shifts, 4U);
    EXPECT_EQ(ir_shifts, 3U);
}

TEST(Chain, EmptyChainConnectsTdiToTdo) {
    Chain chain(std::vector<DeviceConfig>{});
    EXPECT_EQ(chain.device_count(), 0U);
    for (bool tdi : {false, true, false}) {
        chain.rising_edge(false, tdi);
        chain.falling_edge();
        // With no device there is no register between the two pins, so the level passes without a
        // clock of delay.
        EXPECT_EQ(chain.tdo(tdi), tdi);
    }
}

TEST(Chain, IrLengthsAtTheLimits) {
    for (unsigned length : {2U, 64U}) {
        SCOPED_TRACE(length);
        // Neither opcode is all ones, which would mean BYPASS. The one of 64 bits has its top bit
        // set, so a loss at the upper end would show.
        const std::uint64_t opcode = length == 2 ? 0x2 : 0xA5A5A5A5A5A5A5A4;
        Chain chain({{.name = "d",
                      .ir_length = length,
                      .instructions = {{"X", {opcode}}},
                      .registers = {{"X", 3}}}});
        Driver jtag(chain);
        jtag.reset_to_idle();
        const Bits out = jtag.scan_ir(bits_of(opcode, length));
        // ir_capture is not given, so its default of 1 comes out: a one, then zeros for the rest
        // of the IR.
        EXPECT_EQ(out, bits_of(1, length));
        EXPECT_EQ(chain.instruction_opcode(0), opcode);
        EXPECT_EQ(chain.selected_register(0), "X");
    }
}

TEST(Chain, LongestRegisterKeepsEveryBit) {
    Chain chain({{.name = "d",
                  .ir_length = 2,
                  .instructions = {{"BIG", {0x1}}},
                  .registers = {{"BIG", kMaxRegisterLength}}}});
    Driver jtag(chain);
    jtag.reset_to_idle();
    jtag.scan_ir(bits_of(0x1, 2));
    std::mt19937 random(1);
    Bits pattern(kMaxRegisterLength);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = (random() & 1) != 0;
    jtag.scan_dr(pattern);
    EXPECT_EQ(chain.register_value(0, "BIG"), pattern);

    // 100 bits more than the register: the first 100 pass through and the
    // register keeps the last 65535.
    Bits longer(100, true);
    // The pattern goes in backwards, so that the new content differs from the old and a register
    // left unchanged would be noticed.
    longer.insert(longer.end(), pattern.rbegin(), pattern.rend());
    const Bits out = jtag.scan_dr(longer);
    // Of the 65635 bits out, the first 65535 are the old content; the last 100 are the ones that
    // went in first and have now passed right through.
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), out.begin()));
    EXPECT_EQ(Bits(out.end() - 100, out.end()), Bits(100, true));
    EXPECT_EQ(chain.register_value(0, "BIG"), Bits(pattern.rbegin(), pattern.rend()));
}

TEST(Chain, ResetInstructionWithoutListedOpcodes) {
    // The first device has an idcode but no IDCODE opcode: reset still selects IDCODE, and there
    // is no opcode to report. The second has no idcode, so reset gives BYPASS with all ones, 0x7
    // for 3 bits.
    Chain chain({{.name = "unlisted", .ir_length = 4, .idcode = 0x0000ABCD},
                 {.name = "none", .ir_length = 3}});
    EXPECT_EQ(chain.instruction_name(0), "IDCODE");
    EXPECT_EQ(chain.instruction_opcode(0), std::nullopt);
    EXPECT_EQ(chain.instruction_name(1), "BYPASS");
    EXPECT_EQ(chain.instruction_opcode(1), 0x7U);
    Driver jtag(chain);
    jtag.reset_to_idle();
    // The device nearest TDO gives its single BYPASS bit, 0, first, which moves the idcode up by
    // one bit.
    EXPECT_EQ(value_of(jtag.scan_dr(Bits(33, false))), 0x0U | 0xABCDU << 1);
    // The zeros shifted in have not overwritten it: IDCODE is read-only.
    EXPECT_EQ(chain.register_value_u64(0, "IDCODE"), 0xABCDU);
    EXPECT_EQ(chain.register_value(0, "NOPE"), std::nullopt);
}

// A device as boundary-scan parts are: several opcodes for one instruction,
// one opcode for several instructions, and instructions that select a
// register not named after them.
TEST(Chain, OpcodesDecodeToTheRegistersTheirInstructionsSelect) {
    Chain chain({{.name = "bs",
                  .ir_length = 5,
                  .idcode = 0x0000ABCD,
                  .instructions = {{"BYPASS", {0x1F, 0x10}},
                                   {"HIGHZ", {0x1F, 0x06}},
                                   {"EXTEST", {0x00}},
                                   {"SAMPLE", {0x02, 0x12}},
                                   {"PRELOAD", {0x02}},
                                   {"IDCODE", {0x01, 0x11}}},
                  .selects = {{"HIGHZ", "BYPASS"},
                              {"EXTEST", "BOUNDARY"},
                              {"SAMPLE", "BOUNDARY"},
                              {"PRELOAD", "BOUNDARY"}},
                  .registers = {{"BOUNDARY", 12}}}});
    struct Case {
        std::uint64_t opcode;
        const char* instruction;  // a shared opcode names the first instruction by name
        const char* reg;
    };
    // 0x02 belongs to PRELOAD and SAMPLE and is reported as PRELOAD, the first by name, while 0x12
    // is SAMPLE's alone. 0x1F gives BYPASS before HIGHZ for the same reason. 0x05 is not listed
    // and falls back to BYPASS.
    const Case cases[] = {
        {0x00, "EXTEST", "BOUNDARY"}, {0x02, "PRELOAD", "BOUNDARY"}, {0x12, "SAMPLE", "BOUNDARY"},
        {0x01, "IDCODE", "IDCODE"},   {0x11, "IDCODE", "IDCODE"},    {0x06, "HIGHZ", "BYPASS"},
        {0x10, "BYPASS", "BYPASS"},   {0x1F, "BYPASS", "BYPASS"},    {0x05, "BYPASS", "BYPASS"},
    };
    Driver jtag(chain);
    jtag.reset_to_idle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        jtag.scan_ir(bits_of(c.opcode, 5));
        EXPECT_EQ(chain.instruction_name(0), c.instruction);
        EXPECT_EQ(chain.selected_register(0), c.reg);
    }
    // Reset loads the first opcode IDCODE lists.
    jtag.reset_to_idle();
    EXPECT_EQ(chain.instruction_opcode(0), 0x01U);

    // One boundary register behind all its instructions: what SAMPLE
    // updates, EXTEST captures.
    jtag.scan_ir(bits_of(0x12, 5));
    jtag.scan_dr(bits_of(0xA5C, 12));
    jtag.scan_ir(bits_of(0x00, 5));
    EXPECT_EQ(value_of(jtag.scan_dr(Bits(12, false))), 0xA5CU);
}

TEST(Chain, RefusesInvalidDevices) {
    // One broken rule in each: an IR below 2 bits, an instruction whose register X has no length,
    // and an idcode with bit 0 clear.
    const DeviceConfig invalid[] = {
        {.name = "short", .ir_length = 1},
        {.name = "nolength", .ir_length = 4, .instructions = {{"X", {1}}}},
        {.name = "even", .ir_length = 4, .idcode = 0x10},
    };
    for (const DeviceConfig& device : invalid) {
        // The constructor checks devices that did not come from a chain file, and refuses them by
        // throwing.
        EXPECT_THROW(Chain({device}), std::invalid_argument) << device.name;
    }
}

}  // namespace
}  // namespace zok::sim

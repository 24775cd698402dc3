// SPDX-License-Identifier: Apache-2.0
// The GPIO pin driver, checked on the port accesses it makes.
#include "board/gpio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sim_fixture.h"
#include "support/trace_decoder.h"

namespace zok::test {
namespace {

// Checks the pin driver by the exact port and MSR accesses it leaves in the simulator's trace. A
// test first brings the simulated board to a known state, then calls start_trace() so that
// accesses made during set-up stay out of the result, then makes the driver call under test. The
// trace is compared either whole, against text built by port_write and reset_writes, or parsed
// through lines() where single fields matter.
class Gpio : public SimFixture {
  protected:
    std::vector<TraceLine> lines() { return parse_trace(trace()); }
};

// The text must match a trace line to the character, because whole traces are compared as strings:
// port 0x6100 with value 0x40 gives "PO 6100 00000040" and a newline.
std::string port_write(std::uint16_t port, std::uint32_t value) {
    char line[32];
    std::snprintf(line, sizeof line, "PO %04X %08X\n", port, value);
    return line;
}

// The 27 writes of pin_reset for a pin, as the board must see them.
std::string reset_writes(unsigned bank, std::uint32_t clear) {
    const auto port = [bank](unsigned r) { return static_cast<std::uint16_t>(0x6100 + bank + r); };
    std::string out;
    // Sixteen writes here, one of 0 to register 0x3C, then ten more make the 27. Registers 0x28 to
    // 0x3C get the clear pattern twice, and the order counts.
    for (unsigned r = 0x00; r <= 0x3C; r += 4)
        out += port_write(port(r), clear);
    out += port_write(port(0x3C), 0);
    for (unsigned r = 0x28; r <= 0x4C; r += 4)
        out += port_write(port(r), clear);
    return out;
}

TEST_F(Gpio, BoardInitLocatesTheBlockAndConfiguresThePins) {
    start_trace();
    board_init();
    EXPECT_EQ(gpio_base, 0x6100);
    std::string expected = "MR 5140000C 0000F00100006100\n";
    // A pin's clear pattern is its bit within the bank moved up by 16. GPIO 6 gives 1 << 22; GPIO
    // 27 is bit 11 of the bank at 0x80 and gives 1 << 27.
    expected += reset_writes(0x00, 0x00400000);  // TCK, GPIO 6
    expected += reset_writes(0x00, 0x00200000);  // TMS, GPIO 5
    expected += reset_writes(0x80, 0x08000000);  // TDI, GPIO 27
    expected += reset_writes(0x80, 0x02000000);  // TDO, GPIO 25
    // TDO becomes an input, then TCK, TMS and TDI outputs.
    for (auto [bank, bit, input] : {std::tuple{0x80u, 9u, true},
                                    {0x00u, 6u, false},
                                    {0x00u, 5u, false},
                                    {0x80u, 11u, false}}) {
        // The low half of a register value sets a bit and the high half clears it: bit 9 gives
        // 0x00000200 to set and 0x02000000 to clear.
        const std::uint32_t set = 1u << bit;
        const std::uint32_t clear = 1u << (bit + 16);
        const auto port = [&](unsigned r) { return static_cast<std::uint16_t>(0x6100 + bank + r); };
        expected += port_write(port(0x10), clear) + port_write(port(0x14), clear);
        // The opposite direction is cleared before the wanted one is set: an input clears 0x04 and
        // then sets 0x20, an output the reverse.
        expected += input ? port_write(port(0x04), clear) + port_write(port(0x20), set)
                          : port_write(port(0x20), clear) + port_write(port(0x04), set);
    }
    EXPECT_EQ(trace(), expected);
    // Four pins at 27 reset writes make 108, and four direction changes at 4 writes make 16.
    EXPECT_EQ(count_kind(trace(), "PO"), 124u);
    EXPECT_EQ(count_kind(trace(), "PI"), 0u);
    // The lines are now driven low.
    EXPECT_FALSE(board().gpio().tck_line());
    EXPECT_FALSE(board().gpio().tms_line());
    EXPECT_FALSE(board().gpio().tdi_line());
}

TEST_F(Gpio, PinWriteDrivesEachRoleWithTwoWrites) {
    struct Case {
        std::uint8_t role;
        std::uint8_t level;
        std::uint16_t port;
        std::uint32_t value;
    };
    // TDI is bit 11 of the high bank, hence port 0x6180. The last two rows pin down that any
    // nonzero level, not just 1, drives the line high.
    const Case cases[] = {
        {ROLE_TCK, 1, 0x6100, 0x00000040},    {ROLE_TCK, 0, 0x6100, 0x00400000},
        {ROLE_TMS, 1, 0x6100, 0x00000020},    {ROLE_TMS, 0, 0x6100, 0x00200000},
        {ROLE_TDI, 1, 0x6180, 0x00000800},    {ROLE_TDI, 0, 0x6180, 0x08000000},
        {ROLE_TDI, 0x80, 0x6180, 0x00000800}, {ROLE_TDI, 0xFF, 0x6180, 0x00000800},
    };
    board_init();
    for (const Case& c : cases) {
        start_trace();
        pin_write(c.role, c.level);
        EXPECT_EQ(trace(), port_write(c.port, c.value) + port_write(c.port, c.value))
            << "role " << int{c.role} << " level " << int{c.level};
    }
}

TEST_F(Gpio, PinReadTdoUsesTheSecondOfTwoReads) {
    board_init();
    // The empty chain wires TDI to TDO, so the TDI level comes back.
    for (std::uint8_t level : {std::uint8_t{1}, std::uint8_t{0}}) {
        // Written before the trace starts, so that only the reads are counted below.
        pin_write(ROLE_TDI, level);
        start_trace();
        EXPECT_EQ(pin_read_tdo(), level);
        const auto read = lines();
        ASSERT_EQ(read.size(), 2u);
        for (const TraceLine& line : read) {
            EXPECT_EQ(line.kind, "PI");
            EXPECT_EQ(line.address, 0x61B0u);
            // Port 0x61B0 is register 0x30 of the high bank, where TDO, GPIO 25, is bit 9 (0x200).
            EXPECT_EQ((line.value & 0x200) != 0, level == 1);
        }
    }
}

TEST_F(Gpio, PinAddressesOfBothBanks) {
    // pin_table index 5 is GPIO 20 (high bank bit 4); index 4 is GPIO 1.
    EXPECT_EQ(pin_address(5).bank, 0x80);
    EXPECT_EQ(pin_address(5).set_pattern, 0x00000010u);
    EXPECT_EQ(pin_address(4).bank, 0x00);
    // GPIO 1 clears through bit 1 + 16, which is 0x00020000.
    EXPECT_EQ(pin_address(4).clear_pattern, 0x00020000u);
    EXPECT_EQ(pin_address(ROLE_TDO).set_pattern, 0x00000200u);
}

TEST_F(Gpio, BallModesSwitchOneBitAndSayWhich) {
    struct Case {
        bool lpc;
        std::uint16_t index;
        std::uint32_t before;
        std::uint32_t after;
        const char* message;
    };
    // Index 5 switches bit 4 and index 6 bit 5; LPC mode sets the bit and GPIO mode clears it, so
    // 0x31 becomes 0x21. Index 4 has no such bit: the value is written back unchanged and nothing
    // is printed.
    const Case cases[] = {
        {true, 5, 0x00, 0x10, "\nSwitching LPC_LDRQ to LPC mode"},
        {false, 5, 0x31, 0x21, "\nSwitching LPC_LDRQ to GPIO mode"},
        {true, 6, 0x01, 0x21, "\nSwitching SERIRQ to LPC mode"},
        {false, 6, 0x20, 0x00, "\nSwitching SERIRQ to GPIO mode"},
        {true, 4, 0x07, 0x07, ""},
    };
    for (const Case& c : cases) {
        // The high half gets a marker, 0xABCD, to prove that the read and write-back keep it.
        board().msr_write(MSR_BALL_OPTIONS, c.before, 0xABCD);
        start_trace();
        StdoutCapture out;
        if (c.lpc) {
            pin_mode_lpc(c.index);
        } else {
            pin_mode_gpio(c.index);
        }
        EXPECT_EQ(out.text(), c.message);
        const auto l = lines();
        ASSERT_EQ(l.size(), 2u);
        EXPECT_EQ(l[0].kind, "MR");
        EXPECT_EQ(l[1].kind, "MW");
        EXPECT_EQ(l[1].address, MSR_BALL_OPTIONS);
        EXPECT_EQ(l[1].value, (std::uint64_t{0xABCD} << 32) | c.after);
    }
}

}  // namespace
}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
// The simulated board below the primitives: MSRs, time, the GPIO block and
// what its lines show the chain.
#include "sim/sim_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/trace_decoder.h"

namespace zok::test {
namespace {

using sim::SimBoard;

// Records the edges the board gives the chain; TDO answers a fixed level.
struct RecordingTarget : sim::JtagTarget {
    std::vector<Edge> rises;
    int falls = 0;
    bool tdo_level = true;
    void rising_edge(bool tms, bool tdi) override { rises.push_back(Edge{tms, tdi}); }
    void falling_edge() override { ++falls; }
    bool tdo(bool) const override { return tdo_level; }
};

constexpr std::uint16_t BASE = 0x6100;
constexpr std::uint16_t LOW = BASE;          // GPIO 0-15
constexpr std::uint16_t HIGH = BASE + 0x80;  // GPIO 16-31

std::uint32_t set(unsigned bit) {
    return 1u << bit;
}
std::uint32_t clear(unsigned bit) {
    return 1u << (bit + 16);
}

TEST(SimBoardMsr, RegistersAndTheirDefaults) {
    SimBoard board;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    board.msr_read(0x5140000C, &low, &high);
    EXPECT_EQ(high, 0x0000F001u);
    EXPECT_EQ(low, 0x00006100u);
    board.msr_read(0x4C000014, &low, &high);
    EXPECT_EQ(high, 0x0000001Cu);
    EXPECT_EQ(low, 0u);
    board.msr_read(0x51400015, &low, &high);
    EXPECT_EQ(high | low, 0u);
    board.msr_write(0x12345678, 0xAABBCCDD, 0x11223344);
    board.msr_read(0x12345678, &low, &high);
    EXPECT_EQ(high, 0x11223344u);
    EXPECT_EQ(low, 0xAABBCCDDu);
    board.msr_write(0x5140000C, 0x7000, 0);
    board.msr_read(0x5140000C, &low, nullptr);
    EXPECT_EQ(low, 0x7000u);

    sim::BoardConfig config;
    config.gpio_base = 0x9000;
    config.pll_field = 4;
    SimBoard other(config);
    other.msr_read(0x5140000C, &low, nullptr);
    EXPECT_EQ(low, 0x9000u);
    other.msr_read(0x4C000014, nullptr, &high);
    EXPECT_EQ(high, 0x8u);
}

TEST(SimBoardTime, EveryCallPaysItsCostBeforeItActs) {
    sim::BoardConfig config;
    config.port_cycles = 7;
    config.msr_cycles = 50;
    SimBoard board(config);
    std::uint32_t low = 0;
    board.msr_read(0x1910, &low, nullptr);
    EXPECT_EQ(low, 50u);  // the read sees its own cost
    board.port_out32(LOW, 0);
    board.port_in32(0x0080);  // outside the block: still costs
    board.msr_write(0x1910, 5, 0);
    EXPECT_EQ(board.cycle_counter(), 5u);  // the write sets the counter after its cost
    board.msr_read(0x1910, &low, nullptr);
    EXPECT_EQ(low, 55u);
    EXPECT_EQ(board.counters().cycles_spent, 50u + 7 + 7 + 50 + 50);
    EXPECT_EQ(board.counters().port_accesses, 2u);
    EXPECT_EQ(board.counters().msr_accesses, 3u);
    EXPECT_DOUBLE_EQ(board.target_time_ms(), 164.0 / 500000.0);
}

TEST(SimBoardGpio, SetClearConventionAndReadBack) {
    SimBoard board;
    board.port_out32(LOW + 0x18, set(3) | set(4));                        // PU_EN pins 3 and 4
    board.port_out32(LOW + 0x18, set(5) | clear(3) | set(3) | clear(9));  // clear wins
    EXPECT_EQ(board.port_in32(LOW + 0x18), 0xFFCF0030u);  // bits low, complement high
    board.port_out32(LOW + 0x30, 0xFFFF);                 // READ_BACK ignores writes
    EXPECT_EQ(board.port_in32(LOW + 0x30), 0xFFFF0000u);  // no input enabled: all 0
    EXPECT_EQ(board.port_in32(LOW + 0x50), 0xFFFFFFFFu);  // no register there
    EXPECT_EQ(board.port_in32(LOW + 0x02), 0xFFFFFFFFu);
    EXPECT_EQ(board.port_in32(0x0100), 0xFFFFFFFFu);  // outside the block
}

TEST(SimBoardGpio, LockHoldsEveryOtherRegisterOfThePin) {
    SimBoard board;
    board.port_out32(LOW + 0x00, set(6));
    board.port_out32(LOW + 0x3C, set(6));  // lock TCK
    board.port_out32(LOW + 0x00, clear(6) | set(7));
    EXPECT_EQ(board.port_in32(LOW + 0x00) & 0xFFFF, set(6) | set(7));
    board.port_out32(LOW + 0x3C, clear(6));  // LOCK_EN itself still takes writes
    board.port_out32(LOW + 0x00, clear(6));
    EXPECT_EQ(board.port_in32(LOW + 0x00) & 0xFFFF, set(7));
}

TEST(SimBoardGpio, LinesFollowEnableAuxAndInvert) {
    RecordingTarget chain;
    SimBoard board(sim::BoardConfig{}, &chain);
    const sim::GpioBlock& gpio = board.gpio();
    // Undriven: TCK low, TMS and TDI pulled high.
    EXPECT_FALSE(gpio.tck_line());
    EXPECT_TRUE(gpio.tms_line());
    EXPECT_TRUE(gpio.tdi_line());
    board.port_out32(LOW + 0x04, set(5));  // TMS output, value 0
    EXPECT_FALSE(gpio.tms_line());
    board.port_out32(LOW + 0x0C, set(5));  // inverted
    EXPECT_TRUE(gpio.tms_line());
    board.port_out32(LOW + 0x10, set(5));  // AUX1 takes the pin: undriven again
    EXPECT_TRUE(gpio.tms_line());
    board.port_out32(LOW + 0x10, clear(5));
    board.port_out32(LOW + 0x14, set(5));
    EXPECT_TRUE(gpio.tms_line());
    board.port_out32(HIGH + 0x04, set(11));  // TDI output, value 0
    EXPECT_FALSE(gpio.tdi_line());
    board.port_out32(HIGH + 0x00, set(11));
    EXPECT_TRUE(gpio.tdi_line());
}

TEST(SimBoardGpio, ReadBackShowsTdoThroughInputEnableAndInvert) {
    RecordingTarget chain;
    SimBoard board(sim::BoardConfig{}, &chain);
    const std::uint16_t rb = HIGH + 0x30;
    EXPECT_EQ(board.port_in32(rb) & set(9), 0u);  // input not enabled
    board.port_out32(HIGH + 0x20, set(9));
    EXPECT_EQ(board.port_in32(rb) & set(9), set(9));
    chain.tdo_level = false;
    EXPECT_EQ(board.port_in32(rb), 0xFFFF0000u);
    board.port_out32(HIGH + 0x24, set(9));  // input invert
    EXPECT_EQ(board.port_in32(rb), 0xFDFF0200u);
    // A pin with input enabled and a pull-up reads high when undriven.
    board.port_out32(HIGH + 0x20, set(2));
    board.port_out32(HIGH + 0x18, set(2));
    EXPECT_EQ(board.port_in32(rb) & set(2), set(2));
}

TEST(SimBoardGpio, TckEdgesCarryTheLevelsOfTheMoment) {
    RecordingTarget chain;
    SimBoard board(sim::BoardConfig{}, &chain);
    board.port_out32(LOW + 0x04, set(6) | set(5));  // TCK and TMS outputs, low
    board.port_out32(HIGH + 0x04, set(11));         // TDI output, low
    board.port_out32(HIGH + 0x00, set(11));         // TDI high
    board.port_out32(LOW + 0x00, set(6) | set(5));  // TCK rises with TMS in one write
    board.port_out32(LOW + 0x00, set(6));           // no change: no edge
    board.port_out32(LOW + 0x00, clear(6));
    board.port_out32(LOW + 0x00, clear(5) | set(6));
    ASSERT_EQ(chain.rises.size(), 2u);
    EXPECT_TRUE(chain.rises[0].tms);
    EXPECT_TRUE(chain.rises[0].tdi);
    EXPECT_FALSE(chain.rises[1].tms);
    EXPECT_EQ(chain.falls, 1);
    EXPECT_EQ(board.counters().tck_cycles, 2u);
    // Releasing TCK's output lets the line fall to its undriven low level.
    board.port_out32(LOW + 0x04, clear(6));
    EXPECT_EQ(chain.falls, 2);
}

// A write the same as the one before changes nothing, unless the GPIO block
// moved in between: then the same port is another register.
TEST(SimBoardGpio, SameWriteAfterTheBlockMovedTakesEffect) {
    RecordingTarget chain;
    SimBoard board(sim::BoardConfig{}, &chain);
    board.port_out32(LOW + 0x04, set(6));  // TCK output, low
    board.port_out32(LOW + 0x04, set(6));
    EXPECT_TRUE(chain.rises.empty());
    board.msr_write(0x5140000C, BASE + 0x04, 0x0000F001);  // now LOW + 0x04 is OUT_VAL
    board.port_out32(LOW + 0x04, set(6));
    EXPECT_EQ(chain.rises.size(), 1u);
    EXPECT_EQ(board.counters().port_accesses, 3u);
}

TEST(SimBoardGpio, EmptyChainWiresTdiToTdo) {
    SimBoard board;
    board.port_out32(HIGH + 0x20, set(9));
    board.port_out32(HIGH + 0x04, set(11));
    EXPECT_EQ(board.port_in32(HIGH + 0x30) & set(9), 0u);
    board.port_out32(HIGH + 0x00, set(11));
    EXPECT_EQ(board.port_in32(HIGH + 0x30) & set(9), set(9));
}

TEST(SimBoardTrace, OneLinePerCallInUpperCaseHex) {
    SimBoard board;
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    board.set_trace(out);
    std::uint32_t low = 0;
    board.msr_read(0x5140000C, &low, nullptr);
    board.port_out32(0x6100, 0x00400000);
    board.port_in32(0x61B0);
    board.msr_write(0x1910, 0, 0);
    board.set_trace(nullptr);
    std::fclose(out);
    EXPECT_EQ(std::string(data, size),
              "MR 5140000C 0000F00100006100\n"
              "PO 6100 00400000\n"
              "PI 61B0 FFFF0000\n"
              "MW 00001910 0000000000000000\n");
    std::free(data);
}

}  // namespace
}  // namespace zok::test

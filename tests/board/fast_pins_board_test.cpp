// SPDX-License-Identifier: Apache-2.0
// --fast-pins over the hardware platform and the fake machine: the lean
// protocol drives the output value registers alone with fewer writes, times
// TCK on the machine's time stamp counter, and begins only once the board
// has passed every start-up check (a held JTAG pin still refuses the run
// before any port write).
#include <gtest/gtest.h>

#include <string>

#include "board/gpio.h"
#include "core/opcodes.h"
#include "fake_machine.h"
#include "platform_run.h"

namespace zok::test {
namespace {

// The option is a global of the player; every test puts it back.
struct FastPinsOn {
    FastPinsOn() { fast_pins = true; }
    ~FastPinsOn() { fast_pins = false; }
    FastPinsOn(const FastPinsOn&) = delete;
    FastPinsOn& operator=(const FastPinsOn&) = delete;
};

TEST(FastPinsOnTheBoard, FewerWritesOfTheOutputValuesTimedOnTheCounter) {
    const TempDir dir;
    const std::string file = write_program(
        dir, "board.zok",
        {UNCOMPRESSED, SIR, 16, TDI, 0x5A, 0xC3, ENDDATA, SDR, 8, TDI, 0xFF, ENDDATA, ENDFILE});
    machine = working_board();
    std::string out;
    ASSERT_EQ(run_zok_here({file}, &out), 0) << out;
    const std::size_t standard_writes = machine.writes.size();
    EXPECT_EQ(machine.stamp, 0u);

    machine = working_board();
    const FastPinsOn on;
    ASSERT_EQ(run_zok_here({file}, &out), 0) << out;
    EXPECT_NE(out.find("| PASS! |"), std::string::npos) << out;
    // The pin set-up is the same; after it, a third of the writes or fewer.
    ASSERT_GT(machine.writes.size(), 124u);
    EXPECT_LE(3 * (machine.writes.size() - 124), standard_writes - 124);
    for (std::size_t i = 124; i < machine.writes.size(); ++i) {
        const std::uint16_t port = machine.writes[i].port;
        EXPECT_TRUE(port == 0x6100 || port == 0x6180) << i << ": port " << std::hex << port;
    }
    EXPECT_GT(machine.stamp, 0u);
}

TEST(FastPinsOnTheBoard, BeginOnlyAfterThePinOwnerCheck) {
    machine = working_board();
    FakeGpioChip chip;
    chip.number = 0;
    chip.label = "cs5535-gpio";
    chip.line[27] = FakeGpioLine{true, "led-power", 0};
    machine.gpio_chips = {chip};
    const FastPinsOn on;
    std::string out;
    EXPECT_EQ(run_zok_here({"board.zok"}, &out), 1);
    EXPECT_NE(out.find("Error: JTAG pins of the CS5536 are in use (/dev/gpiochip0): GPIO 27 (TDI) "
                       "by \"led-power\""),
              std::string::npos)
        << out;
    EXPECT_EQ(machine.port_writes, 0);
    EXPECT_EQ(machine.port_reads, 0);
    EXPECT_EQ(machine.stamp, 0u);
}

}  // namespace
}  // namespace zok::test

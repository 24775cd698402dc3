#include <gtest/gtest.h>

#include <sstream>

#include "jtag_driver.h"
#include "sim/chain/chain.h"

namespace zok::sim {
namespace {

using testing::bits_of;
using testing::Driver;

// "a" is nearest TDI; "b" nearest TDO.
class TwoDevices : public ::testing::Test {
  protected:
    Chain chain{std::vector<DeviceConfig>{
        {.name = "a",
         .ir_length = 4,
         .instructions = {{"SCRATCH", {0x2}}},
         .registers = {{"SCRATCH", 8}}},
        {.name = "b",
         .ir_length = 3,
         .idcode = 0x0000ABCD,
         .usercode = 0x1234,
         .instructions = {{"IDCODE", {0x1}}, {"USERCODE", {0x2}}}},
    }};
    Driver jtag{chain};

    std::string log_text() const {
        std::ostringstream out;
        write_scan_log(out, chain.scan_log());
        return out.str();
    }
};

TEST_F(TwoDevices, LogsWhatEachDeviceSaw) {
    chain.enable_scan_log(true);
    jtag.clocks("0000");  // Run-Test/Idle, then three edges there

    // a: SCRATCH (0x2), b: USERCODE (0x2); b's bits go first.
    jtag.scan_ir(bits_of(0x2 | 0x2 << 3, 7));
    jtag.clocks("00");

    // 40 bits: 32 for b's USERCODE (read-only), then 0xA5 for a's SCRATCH,
    // split by a stay in Pause-DR.
    const std::uint64_t value = 0xA5DEADBEEF;
    const Bits in = bits_of(value, 40);
    jtag.clocks("100");  // Shift-DR
    Bits out = jtag.shift(Bits(in.begin(), in.begin() + 20), true);
    jtag.clocks("0010");  // Pause-DR, stay, Exit2-DR, Shift-DR
    const Bits rest = jtag.shift(Bits(in.begin() + 20, in.end()), true);
    out.insert(out.end(), rest.begin(), rest.end());
    jtag.clocks("10");
    jtag.clocks("00000");

    EXPECT_EQ(testing::value_of(out), 0x1234U);
    EXPECT_EQ(chain.register_value_u64(0, "SCRATCH"), 0xA5U);
    EXPECT_EQ(log_text(),
              "idle 3\n"
              "a IR 7 in 0x12 out 0x21\n"
              "b IR 7 in 0x21 out 0x09\n"
              "idle 2\n"
              "a DR SCRATCH 40 in 0xA5DEADBEEF out 0xDEADBEEF00\n"
              "b DR USERCODE 40 in 0xDEADBEEF00 out 0x0000001234\n"
              "idle 5\n");

    const auto log = chain.scan_log();
    ASSERT_EQ(log.size(), 7U);
    EXPECT_EQ(log[2].kind, ScanRecord::Kind::Ir);
    EXPECT_EQ(log[2].device, 1U);
    EXPECT_EQ(log[4].kind, ScanRecord::Kind::Dr);
    EXPECT_EQ(log[4].device, 0U);
    EXPECT_EQ(log[4].in, in);
}

TEST_F(TwoDevices, LogsOnlyScansSeenWholeWhileOn) {
    jtag.reset_to_idle();
    jtag.scan_dr(Bits(40, false));  // the log is off by default
    EXPECT_TRUE(chain.scan_log().empty());

    chain.enable_scan_log(true);
    jtag.clocks("100");  // into Shift-DR: the capture counts
    jtag.shift(Bits(5, true), false);
    chain.test_logic_reset();  // abandons the scan
    jtag.clocks("0");
    // A scan of no bits (Capture-DR, Exit1-DR, Update-DR), then through
    // Run-Test/Idle without staying there (no idle record) to Test-Logic-Reset.
    jtag.clocks(
        "1011"
        "01"
        "11");
    EXPECT_EQ(log_text(),
              "a DR BYPASS 0 in 0x0 out 0x0\n"
              "b DR IDCODE 0 in 0x0 out 0x0\n");

    chain.clear_scan_log();
    jtag.clocks("000");  // into Run-Test/Idle and two edges there
    chain.enable_scan_log(false);
    jtag.reset_to_idle();
    jtag.clocks("000");
    EXPECT_EQ(log_text(), "idle 2\n");
}

TEST(ScanLogFormat, HexIsPaddedAndFirstBitLeast) {
    struct Case {
        Bits bits;
        const char* hex;
    };
    const Case cases[] = {
        {{}, "0"},
        {{true}, "1"},
        {{false, false, false, false, true}, "10"},
        {{true, false, false, false, false, false, false, false, false}, "001"},
        {bits_of(0x0123456789ABCDEF, 64), "0123456789ABCDEF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bits_to_hex(c.bits), c.hex);
}

}  // namespace
}  // namespace zok::sim

// SPDX-License-Identifier: Apache-2.0
#include "core/console.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sim_fixture.h"

namespace zok::test {
namespace {

// Runs console_printf with standard output captured and compares the exact text, because its
// conversions differ from those of the C library. %c and %x use the low eight bits of their
// argument and %d the low sixteen as a signed number, while a specification with a length modifier
// is printed as it stands.
template <typename... Args>
std::string printed(const char* format, Args... args) {
    StdoutCapture capture;
    console_printf(format, args...);
    return capture.text();
}

TEST(ConsolePrintf, ByteConversionsUseTheLowEightBits) {
    EXPECT_EQ(printed("%c", 0x41), "A");
    EXPECT_EQ(printed("%c", '%'), "%");  // a produced "%" is never a format again
    EXPECT_EQ(printed("%c", 0), "");     // the text is zero-terminated
    EXPECT_EQ(printed("%.2X", 0x0A), "0A");
    EXPECT_EQ(printed("%.2X", 0x1234), "34");
    // 0x1FF keeps 0xFF, and 0x142 keeps 0x42, the letter B.
    EXPECT_EQ(printed("%x|%c", 0x1FF, 0x142), "ff|B");
}

TEST(ConsolePrintf, OtherConversionsAndPlainText) {
    EXPECT_EQ(printed("Display Data: 0x"), "Display Data: 0x");
    EXPECT_EQ(printed("\n\n"), "\n\n");
    // 0x18000 keeps 0x8000, which is -32768 in sixteen signed bits.
    EXPECT_EQ(printed("%d", 0x18000), "-32768");  // a 16-bit signed argument
    EXPECT_EQ(printed("%5d|%-3d|", 42, 7), "   42|7  |");
    EXPECT_EQ(printed("%s=%d", "n", 3), "n=3");
    EXPECT_EQ(printed("%.3f %e", 1.5, 2.0), "1.500 2.000000e+00");
}

TEST(ConsolePrintf, UnfinishedOrForeignSpecificationsArePlainText) {
    EXPECT_EQ(printed("100%"), "100%");
    EXPECT_EQ(printed("%%"), "%");
    EXPECT_EQ(printed("%ld", 5), "%ld");  // a length modifier never reaches the formatter
}

TEST(ConsolePrintf, OutputLongerThanTheTextBufferIsWrittenWhole) {
    const std::string long_text(12000, 'z');
    EXPECT_EQ(printed(long_text.c_str()), long_text);
    std::string format(6000, 'a');
    // The argument must still reach a conversion that follows 6000 plain characters.
    format += "%c";
    EXPECT_EQ(printed(format.c_str(), 'b'), std::string(6000, 'a') + "b");
}

}  // namespace
}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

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
    ScanLogCollector log;
};

TEST_F(TwoDevices, LogsWhatEachDeviceSaw) {
    chain.set_scan_log(&log);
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
    chain.set_scan_log(nullptr);  // writes the Run-Test/Idle run under way
    EXPECT_EQ(log.text(),
              "idle 3\n"
              "a IR 7 in 0x12 out 0x21\n"
              "b IR 7 in 0x21 out 0x09\n"
              "idle 2\n"
              "a DR SCRATCH 40 in 0xA5DEADBEEF out 0xDEADBEEF00\n"
              "b DR USERCODE 40 in 0xDEADBEEF00 out 0x0000001234\n"
              "idle 5\n");

    ASSERT_EQ(log.records.size(), 7U);
    EXPECT_EQ(log.records[2].kind, ScanRecord::Kind::Ir);
    EXPECT_EQ(log.records[2].device, 1U);
    EXPECT_EQ(log.records[4].kind, ScanRecord::Kind::Dr);
    EXPECT_EQ(log.records[4].device, 0U);
    EXPECT_EQ(log.records[4].in.bits(), in);
}

TEST_F(TwoDevices, LogsOnlyScansSeenWholeWhileOn) {
    jtag.reset_to_idle();
    EXPECT_FALSE(chain.scan_log_enabled());  // off by default

    chain.set_scan_log(&log);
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
    EXPECT_EQ(log.text(),
              "a DR BYPASS 0 in 0x0 out 0x0\n"
              "b DR IDCODE 0 in 0x0 out 0x0\n");

    log.records.clear();
    jtag.clocks("000");  // into Run-Test/Idle and two edges there
    chain.set_scan_log(nullptr);
    jtag.reset_to_idle();
    jtag.clocks("000");
    EXPECT_EQ(log.text(), "idle 2\n");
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

Bits random_bits(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bits bits(count);
    for (std::size_t i = 0; i < count; ++i)
        bits[i] = (random() & 1) != 0;
    return bits;
}

ScanBits scan_bits_of(const Bits& bits) {
    ScanBits kept;
    for (const bool bit : bits)
        kept.push_back(bit);
    return kept;
}

// Only the latest bits of a long scan stay in memory; the rest go to a
// temporary file in blocks and come back in the right order.
TEST(ScanBits, KeepsEveryBitOfScansOfAnyLength) {
    constexpr std::size_t BLOCK = ScanBits::kBlockBits;
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{64},
                                    std::size_t{65}, BLOCK - 1, BLOCK, BLOCK + 1, 3 * BLOCK + 7}) {
        SCOPED_TRACE(count);
        const Bits bits = random_bits(count, static_cast<unsigned>(count));
        const ScanBits kept = scan_bits_of(bits);
        EXPECT_TRUE(kept.intact());
        EXPECT_EQ(kept.size(), count);
        EXPECT_EQ(kept.hex(), bits_to_hex(bits));
        EXPECT_EQ(kept.bits(), bits);
    }
    // Cleared and used again, with its temporary file kept for the next scan.
    ScanBits kept = scan_bits_of(random_bits(2 * BLOCK + 3, 1));
    kept.clear();
    const Bits shorter = random_bits(BLOCK + 9, 2);
    for (const bool bit : shorter)
        kept.push_back(bit);
    EXPECT_EQ(kept.hex(), bits_to_hex(shorter));
}

// A client that stays in Shift-DR fills no disk: past the longest scan a
// program file makes (this chain's path is shorter) the bits are counted,
// not kept, and the record says so.
TEST_F(TwoDevices, ScanBeyondWhatTheChainCanHoldIsLoggedAsCut) {
    jtag.reset_to_idle();
    chain.set_scan_log(&log);
    const std::size_t longest = kLongestProgramScan;
    for (const std::size_t count : {longest, longest + 1, 5 * longest}) {
        SCOPED_TRACE(count);
        log.records.clear();
        const Bits in = random_bits(count, 7);
        jtag.scan_dr(in);
        ASSERT_GE(log.records.size(), 2u);
        const ScanRecord& a = log.records[0];
        EXPECT_EQ(a.count, count);
        EXPECT_EQ(a.in.cut(), count > longest);
        const Bits first(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(longest));
        EXPECT_EQ(a.in.bits(), first);
        const std::string line = format_scan_record(a);
        const std::string head = "a DR BYPASS " + std::to_string(count) +
                                 (count > longest ? " cut to 196605" : "") + " in 0x";
        EXPECT_EQ(line.rfind(head, 0), 0u) << line.substr(0, 80);
        EXPECT_EQ(line.size(), head.size() + 2 * (longest / 4 + 1) + 7);
    }
}

// The bits of a long scan wait in an unnamed file beside the scan log (a
// log on disk names its folder), not in the shared temporary folder.
TEST(ScanBits, TemporaryFileIsBesideTheScanLog) {
    const std::string base = ::testing::TempDir();
    std::string pattern = base + (base.ends_with('/') ? "" : "/") + "zok-spill-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    const std::string log_path = dir + "/scan.log";
    const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
        ScanLogFile log(fd, log_path);
        const ScanBits long_scan = scan_bits_of(random_bits(3 * ScanBits::kBlockBits, 5));
        ASSERT_TRUE(long_scan.intact());
        bool beside = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (!error && target.rfind(dir + "/", 0) == 0 && target != log_path) beside = true;
        }
        EXPECT_TRUE(beside);
    }
    ScanBits::set_spill_folder({});
    close(fd);
    std::filesystem::remove_all(dir);
}

class ScanLogFileOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "scan-log-XXXXXX";
        fd_ = mkstemp(pattern.data());
        ASSERT_GE(fd_, 0);
        path_ = pattern;
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        std::remove(path_.c_str());
    }
    std::string written() const {
        std::string text;
        std::FILE* f = std::fopen(path_.c_str(), "rb");
        char buffer[65536];
        std::size_t n = 0;
        while (f != nullptr && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        if (f != nullptr) std::fclose(f);
        return text;
    }

    int fd_ = -1;
    std::string path_;
};

ScanRecord dr_record(const std::string& device, const Bits& in, const Bits& out) {
    ScanRecord r;
    r.kind = ScanRecord::Kind::Dr;
    r.device_name = device;
    r.register_name = "SCRATCH";
    r.in = scan_bits_of(in);
    r.out = scan_bits_of(out);
    r.count = r.in.size();
    return r;
}

// Records reach the file while the run goes on, not at its end; a record
// longer than the buffer goes out whole.
TEST_F(ScanLogFileOnDisk, WritesRecordsAsTheyComplete) {
    ScanLogFile log(fd_, path_);
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        ScanRecord r = dr_record("cpld", bits_of(static_cast<std::uint64_t>(i), 64), Bits(64));
        expected += format_scan_record(r) + "\n";
        log.write(r);
    }
    EXPECT_GT(written().size(), 0u) << "nothing written before the end";
    const Bits long_in = random_bits(5 * ScanBits::kBlockBits, 3);
    ScanRecord long_scan = dr_record("fpga", long_in, Bits(long_in.size(), true));
    expected += format_scan_record(long_scan) + "\n";
    log.write(long_scan);
    ScanRecord idle;
    idle.count = 7;
    log.write(idle);
    expected += "idle 7\n";
    std::string error;
    EXPECT_TRUE(log.finish(error)) << error;
    EXPECT_EQ(written(), expected);
}

// What a signal handler writes: the complete records, never a part of one.
TEST_F(ScanLogFileOnDisk, SignalHandlerWritesTheCompleteRecords) {
    ScanLogFile log(fd_, path_);
    ScanRecord r = dr_record("cpld", bits_of(0xA5, 8), bits_of(0x5A, 8));
    log.write(r);
    log.write_out_from_signal_handler();
    EXPECT_EQ(written(), "cpld DR SCRATCH 8 in 0xA5 out 0x5A\n");
}

TEST(ScanLogFile, AFullDiskIsAnErrorNamingTheFile) {
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    ScanLogFile log(fd, "scan.log");
    for (int i = 0; i < 3000; ++i) {
        ScanRecord r = dr_record("cpld", Bits(64), Bits(64));
        log.write(r);
    }
    std::string error;
    EXPECT_FALSE(log.finish(error));
    EXPECT_EQ(error, "cannot write scan.log: No space left on device");
    close(fd);
}

}  // namespace
}  // namespace zok::sim

// SPDX-License-Identifier: Apache-2.0
// Whole zok-sim runs pinned byte for byte: standard output, the trace, the
// scan log and the summary of each. The simulated board and the chain model
// are tuned for speed; any change to what a run shows is a change of
// behaviour, and these runs catch it, whichever output it touches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/output_digest.h"
#include "support/process.h"
#include "support/program_bytes.h"
#include "support/temp_dir.h"

namespace zok::test {
namespace {

// A data register scan of 1000 bits of varied TDI, expected to read back
// zeros: the three IDCODEs come out first, so it fails verification, after
// every bit was shifted and compared.
Bytes failing_long_scan() {
    constexpr unsigned BITS = 1000;
    Bytes tdi;
    std::uint32_t x = 0x9E3779B9u;
    for (unsigned i = 0; i < BITS / 8; ++i) {
        x = x * 1664525u + 1013904223u;
        tdi.push_back(static_cast<std::uint8_t>(x >> 24));
    }
    const Bytes zeros(BITS / 8, 0x00);
    const Bytes ones(BITS / 8, 0xFF);
    // UNCOMPRESSED, ENDDR IDLE, SCANSIZE, SDR with TDI, TDO and MASK, ENDFILE.
    return sealed_file(cat({{0xF2, 0x02, 0x01, 0x19},
                            number(BITS),
                            {0x12},
                            number(BITS),
                            {0x13},
                            tdi,
                            {0x14},
                            zeros,
                            {0x15},
                            ones,
                            {0x70, 0x7F}}));
}

struct Expected {
    int exit_code;
    const char* out;       // digest of standard output
    const char* trace;     // digest of the trace file
    const char* scan_log;  // digest of the scan log file
    const char* vcd;       // digest of the waveform of the same run, made alone
    const char* err;       // standard error, verbatim: a failure report, the summary
};

struct Case {
    const char* label;
    std::vector<std::string> sim_args;  // besides --trace, --scan-log and --summary
    std::vector<std::string> zok_args;
    bool in_temp_dir;  // run where the program file was made, else in the build directory
    Expected expected;
};

TEST(ZokSimPinned, RunsShowExactlyWhatTheyShowed) {
    const TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    {
        const std::string failing = dir / "failing.zok";
        const Bytes bytes = failing_long_scan();
        std::FILE* f = std::fopen(failing.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(std::fclose(f), 0);
    }
    const std::string chain = std::string(ZOK_SOURCE_DIR) + "/examples/two-devices.toml";
    const Case cases[] = {
        {"demo, delays doubled",
         {},
         {"-t", "100", "examples/demo.zok"},
         false,
         {0, "311:16e9d11262af6feb", "249241:4275e0712ca3427a", "182:5de4b7af4d5d8ef1",
          "4025:4c98f8fae6f39185",
          "zok-sim: 130 TCK cycles, 992 port accesses, 8013 MSR accesses, 16.224 ms target "
          "time\n"}},
        {"scratch then repeat, one run",
         {},
         {"examples/scratch.zok", "examples/repeat.zok"},
         false,
         {0, "516:b954cc7c44ec9662", "187565:a25bb903c3809793", "2768:7781610538689732",
          "32267:d35b331a471963f2",
          "zok-sim: 997 TCK cycles, 9312 port accesses, 1009 MSR accesses, 3.880 ms target "
          "time\n"}},
        {"another chain and board",
         {"--chain", chain},
         {"examples/scratch.zok"},
         false,
         {255, "307:9b7ffcdf3c19f80f", "32995:961af2a6aa9d5a10", "159:9ca82615981819b4",
          "3449:78a150e47b39ea31",
          "Verification failed in examples/scratch.zok\n"
          "  scan:     SDR at offset 0x003B, the 1st scan run in this file\n"
          "  register: DR, 96 bits\n"
          "  expected: 0x1A2B3C4D2B3C4D5F3C4D5E6F\n"
          "  read:     0x000000001A2B3C4D3C4D5E6F\n"
          "  mask:     0x0FFFFFFF0FFFFFFF0FFFFFFF\n"
          "  first differing bit: 33 (expected 1, read 0; bit 0 is shifted first)\n"
          "zok-sim: 114 TCK cycles, 1250 port accesses, 405 MSR accesses, 1.387 ms target time\n"}},
        {"a long scan that fails verification",
         {},
         {"failing.zok"},
         true,
         {255, "258:9712c3afb29653e2", "189575:10ee6adea3f26b83", "1600:c472436d05356a33",
          "31740:9376a81f37ae2fa7",
          "Verification failed in failing.zok\n"
          "  scan:     SDR at offset 0x0011, the 1st scan run in this file\n"
          "  register: DR, 1000 bits\n"
          "  expected: 0x000000000000000000000000...000000000000000000000000\n"
          "  read:     0x5A16884BC84A9109BAD582E9...1A2B3C4D2B3C4D5F3C4D5E6F\n"
          "  mask:     0xFFFFFFFFFFFFFFFFFFFFFFFF...FFFFFFFFFFFFFFFFFFFFFFFF\n"
          "            (250 hex digits each: the first and last 24 shown)\n"
          "  first differing bit: 0 (expected 0, read 1; bit 0 is shifted first)\n"
          "zok-sim: 1018 TCK cycles, 10290 port accesses, 505 MSR accesses, 3.068 ms target "
          "time\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string trace = dir / "trace.txt";
        const std::string scan_log = dir / "scan.log";
        std::vector<std::string> args = c.sim_args;
        args.insert(args.end(), {"--trace", trace, "--scan-log", scan_log, "--summary"});
        args.insert(args.end(), c.zok_args.begin(), c.zok_args.end());
        const ProcessResult r =
            run_zok_sim(args, c.in_temp_dir ? dir.path().string() : ZOK_BUILD_DIR);
        EXPECT_EQ(r.exit_code, c.expected.exit_code);
        EXPECT_EQ(digest(r.out), c.expected.out);
        EXPECT_EQ(digest(read_file(trace)), c.expected.trace);
        EXPECT_EQ(digest(read_file(scan_log)), c.expected.scan_log);
        EXPECT_EQ(r.err, c.expected.err);
        // The waveform on its own: the board then takes its general path.
        const std::string vcd = dir / "run.vcd";
        std::vector<std::string> vcd_args = c.sim_args;
        vcd_args.insert(vcd_args.end(), {"--vcd", vcd});
        vcd_args.insert(vcd_args.end(), c.zok_args.begin(), c.zok_args.end());
        const ProcessResult v =
            run_zok_sim(vcd_args, c.in_temp_dir ? dir.path().string() : ZOK_BUILD_DIR);
        EXPECT_EQ(v.exit_code, c.expected.exit_code);
        EXPECT_EQ(digest(v.out), c.expected.out);
        EXPECT_EQ(digest(read_file(vcd)), c.expected.vcd);
    }
}

}  // namespace
}  // namespace zok::test

// SPDX-License-Identifier: Apache-2.0
// zok-sim --serve run as a process: stopping on a signal with the scan log
// and the summary written, the warning for an address others can reach, and
// the options it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "sim/serve_harness.h"
#include "support/process.h"

namespace zok::test {
namespace {

using namespace std::chrono_literals;

// The process id in the name keeps two test processes running at once off each other's files.
// Nothing is created here, and a name repeats within one process, so each test removes what it
// made.
std::string temp_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("zok-serve-" + std::to_string(getpid()) + "-" + name))
        .string();
}

// A client that goes quiet after a scan, still connected: the scan log and
// the dump already hold what it did, as tail -f would show them.
TEST(ZokSimServe, LogsAreWrittenOutWhileAClientIsQuiet) {
    const std::string scan_log = temp_path("quiet-scan.log");
    const std::string vcd = temp_path("quiet.vcd");
    // Port 0 lets the system pick a free port, so the client must connect to `server.address`, not
    // to the option's value.
    SimServer server = start_sim_server({"--scan-log", scan_log, "--vcd", vcd, "--serve", ":0"});
    ASSERT_FALSE(server.address.empty());
    BitbangClient client(server.address);
    ASSERT_TRUE(client.connected());
    // The three cycles after the 96 reads take the chain out of Shift-DR and end the scan; without
    // them there would be no finished scan to log.
    client.send_all(to_shift_dr() + read_bits(96) + cycle(true) + cycle(true) + cycle(false));
    EXPECT_EQ(client.read(96, 5s).size(), 96u);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The 96 replies only prove that the reads were handled. The closing cycles send nothing back,
    // so the log has to be polled, up to the deadline.
    while (read_text(scan_log).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const std::string during = read_text(scan_log);
    // The edge out of Shift-DR shifts a bit too.
    EXPECT_EQ(during.rfind("cpld DR IDCODE 97 in ", 0), 0u) << during;
    EXPECT_EQ(during.back(), '\n');
    const std::string dump = read_text(vcd);
    EXPECT_EQ(dump.rfind("$version zok-sim ", 0), 0u);
    EXPECT_NE(dump.find("$enddefinitions $end\n"), std::string::npos);
    EXPECT_EQ(dump.back(), '\n');
    client.close_now();
    EXPECT_EQ(stop_sim_server(server, SIGTERM).exit_code, 0);
    // What was read while the client was quiet must still be the start of the final log: stopping
    // may append to it but not rewrite it.
    EXPECT_EQ(read_text(scan_log).rfind(during, 0), 0u);
    std::filesystem::remove(scan_log);
    std::filesystem::remove(vcd);
}

// Two clients, then a signal: the chain kept its state from one client to
// the next, and the scan log and summary count both.
TEST(ZokSimServe, StopsOnSignalWritingScanLogAndSummary) {
    struct Case {
        int signal;
        bool unix_socket;
    };
    // Each signal and each kind of socket is covered once, not all four pairings.
    for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, true}}) {
        SCOPED_TRACE(c.signal);
        const std::string scan_log = temp_path("scan.log");
        const std::string socket_path = temp_path("chain.sock");
        SimServer server =
            start_sim_server({"--scan-log", scan_log, "--summary", "--serve",
                              c.unix_socket ? "unix:" + socket_path : std::string(":0")});
        ASSERT_FALSE(server.address.empty());
        EXPECT_EQ(server.address.rfind(c.unix_socket ? "unix:" : "127.0.0.1:", 0), 0u);

        // The first client reads the flash's IDCODE and goes; the second
        // reads on in the same scan, ends it and waits.
        const std::string first = to_shift_dr() + read_bits(32) + "Q";
        // The first client took 32 bits, and 63 reads plus one on the edge out of Shift-DR make
        // the other 64, so the scan is 96 bits long. Two more cycles end it. Z sleeps 1 ms and
        // each z 1 us, which gives the 1.002 ms of the summary. B and b only switch the blink
        // light, and Q makes the server hang up.
        const std::string second = read_bits(63) + cycle(true, false, true) + cycle(true) +
                                   cycle(false) + "0" + "Zzz" + "Bb" + "Q";
        {
            BitbangClient client(server.address);
            ASSERT_TRUE(client.connected());
            client.send_all(first);
            EXPECT_EQ(client.read(32, 5s), bits_of(0x3C4D5E6F));
            EXPECT_TRUE(client.closed_by_server(5s));
        }
        {
            BitbangClient client(server.address);
            ASSERT_TRUE(client.connected());
            client.send_all(second);
            // Bits leave the chain lowest first and nearest device first, so after the flash's
            // code come the fpga's and then the cpld's. A chain reset between clients would give
            // the flash's code again.
            EXPECT_EQ(client.read(64, 5s), bits_of(0x2B3C4D5F) + bits_of(0x1A2B3C4D));
            EXPECT_TRUE(client.closed_by_server(5s));
        }
        const ProcessResult r = stop_sim_server(server, c.signal);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // Of the 102 cycles, 32 + 63 + 1 shift data and 2 end the scan, which leaves 4 for
        // `to_shift_dr()`. The lone "0" adds a character but no cycle.
        EXPECT_EQ(r.err, "zok-sim: remote_bitbang server on " + server.address +
                             "\nzok-sim: 102 TCK cycles, " +
                             std::to_string(first.size() + second.size()) +
                             " protocol characters, 2 clients, 1.002 ms target time\n");
        // One record per device although two clients made the scan. Each device's out value is the
        // next one's in value, its own IDCODE lowest.
        EXPECT_EQ(read_text(scan_log),
                  "cpld DR IDCODE 96 in 0x000000000000000000000000 out "
                  "0x00000000000000001A2B3C4D\n"
                  "fpga DR IDCODE 96 in 0x00000000000000001A2B3C4D out "
                  "0x000000001A2B3C4D2B3C4D5F\n"
                  "flash DR IDCODE 96 in 0x000000001A2B3C4D2B3C4D5F out "
                  "0x1A2B3C4D2B3C4D5F3C4D5E6F\n");
        if (c.unix_socket) {
            EXPECT_FALSE(std::filesystem::exists(socket_path)) << "the socket is removed";
        }
        std::filesystem::remove(scan_log);
    }
}

TEST(ZokSimServe, WarnsThatAnAddressOutsideLoopbackLetsOthersDriveTheChain) {
    SimServer server = start_sim_server({"--serve", "0.0.0.0:0"});
    ASSERT_FALSE(server.address.empty());
    const ProcessResult r = stop_sim_server(server, SIGTERM);
    EXPECT_EQ(r.exit_code, 0);
    // Searched for rather than compared whole, since standard error holds other text too, such as
    // the line naming the address.
    EXPECT_NE(r.err.find("zok-sim: warning: " + server.address +
                         " is not a loopback address: anyone who can reach this port can "
                         "drive the chain\n"),
              std::string::npos)
        << r.err;
}

TEST(ZokSimServe, RefusesWhatItCannotServe) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // In "unix::" the first colon belongs to the value and the second to the message.
    const Case cases[] = {
        {{"--serve", "host:port"},
         "zok-sim: --serve: host:port: the port must be a number from 0 to 65535\n"},
        {{"--serve", "unix:"}, "zok-sim: --serve: unix:: no socket path after unix:\n"},
        {{"--serve", ""}, "zok-sim: --serve: the value is empty (see zok-sim --help)\n"},
        {{"--serve", "unix:/nonexistent/chain.sock"},
         "zok-sim: --serve: /nonexistent/chain.sock: No such file or directory\n"},
        {{"--serve", ":0", "--trace", "-"},
         "zok-sim: --serve: --trace has no port accesses to show\n"},
        {{"--serve", ":0", "examples/demo.zok"},
         "zok-sim: --serve: runs no program file, yet examples/demo.zok was given\n"},
        {{"--serve", ":0", "--", "-t", "100"},
         "zok-sim: --serve: runs no program file, yet -t was given\n"},
    };
    for (const Case& c : cases) {
        // `args[1]` is the value given to --serve, so every case needs at least two arguments.
        SCOPED_TRACE(c.args[1]);
        expect_zok_sim_refuses(c.args, c.message, ZOK_SOURCE_DIR);
    }
    // Here --serve comes last with no value at all, unlike the empty value in the table.
    const ProcessResult no_address = run_zok_sim({"--serve"});
    EXPECT_EQ(no_address.exit_code, 2);
    EXPECT_NE(no_address.err.find("--serve"), std::string::npos) << no_address.err;
}

}  // namespace
}  // namespace zok::test

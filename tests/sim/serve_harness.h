// SPDX-License-Identifier: Apache-2.0
// What the tests of `zok-sim --serve` share: command bytes of a bit-banging
// client, a client socket, zok-sim started as a server, OpenOCD run against
// it, and the SCRATCH values a scan log leaves.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/chain/chain.h"
#include "support/background_process.h"
#include "support/process.h"

namespace zok::test {

// One TCK cycle as a bit-banging client gives it: the new TMS and TDI with
// TCK low, TDO read there when asked for, then TCK high.
std::string cycle(bool tms, bool tdi = false, bool read = false);
// From Test-Logic-Reset to Shift-DR, TCK left high.
std::string to_shift_dr();
// `count` cycles in Shift-DR with TDI low, each reading TDO.
std::string read_bits(int count);
// `word` as the replies of 32 reads, bit 0 first.
std::string bits_of(std::uint32_t word);

// A client socket for "HOST:PORT" (IPv4) or "unix:PATH", with reads that
// give up after a while.
class BitbangClient {
  public:
    explicit BitbangClient(const std::string& address);
    // The same without waiting for the server to accept: a Unix socket
    // whose listen queue is full fails at once, a TCP connection whose
    // handshake has not completed within `timeout` fails.
    BitbangClient(const std::string& address, std::chrono::milliseconds timeout);
    ~BitbangClient();
    BitbangClient(const BitbangClient&) = delete;
    BitbangClient& operator=(const BitbangClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send_all(std::string_view bytes) const;
    // Up to `count` bytes: whatever has come when the time is up.
    std::string read(std::size_t count, std::chrono::milliseconds timeout);
    // Whether the server closes the connection within the time.
    bool closed_by_server(std::chrono::milliseconds timeout);
    void shut_write() const;
    void close_now();

  private:
    int fd_ = -1;
    bool eof_ = false;
};

// zok-sim with `args` (which end with --serve ADDRESS), once it listens.
struct SimServer {
    std::unique_ptr<BackgroundProcess> process;
    std::string address;  // as zok-sim reports it: "127.0.0.1:40123", "unix:PATH"
    std::string host;     // TCP: the host and port of `address`
    std::string port;
};
// Fails the test (and leaves `process` set, so nothing is left running)
// when the server does not report its address within a few seconds.
SimServer start_sim_server(const std::vector<std::string>& args);
// The same for a server of another protocol: `marker` precedes its address
// in what zok-sim reports ("XVC server on ").
SimServer start_sim_server(const std::vector<std::string>& args, const std::string& marker);
// SIGTERM or SIGINT, and the server's exit.
ProcessResult stop_sim_server(SimServer& server, int signal);
// Returns true once the server is done with the clients before: it serves
// one at a time, so a new client's TDO read is answered only then. A stop
// signal ends the server at once, input not yet read included, so a test
// that compares a scan log waits for this before it stops the server.
bool wait_for_earlier_clients(const SimServer& server, std::chrono::milliseconds timeout);

// The full path of `program` on PATH; "" when it is not there.
std::string find_on_path(const std::string& program);
// OpenOCD on the remote_bitbang adapter at host:port, with these commands
// after the adapter lines; killed after `timeout`.
ProcessResult run_openocd(const std::string& openocd, const SimServer& server,
                          const std::vector<std::string>& commands,
                          std::chrono::milliseconds timeout);
// "jtag newtap" commands for every device of the chain, in OpenOCD's order
// (nearest TDO first), each with its IR length and IDCODE.
std::vector<std::string> openocd_taps(const sim::ChainConfig& chain);
// The chain's taps declared, then the SVF file played, then OpenOCD ends.
std::vector<std::string> openocd_svf_commands(const sim::ChainConfig& chain,
                                              const std::string& svf);

// For every device with a SCRATCH register: the value its last SCRATCH scan
// in `scan_log` left in it, in the scan log's hexadecimal.
std::map<std::string, std::string> scratch_values(const std::string& scan_log,
                                                  const sim::ChainConfig& chain);

// The IR and DR scans of a scan log, Run-Test/Idle runs left out: how long
// a player idles between scans is its own choice.
std::vector<std::string> scans(const std::string& scan_log);

// zok-sim, run in `cwd`, refuses `args` as a usage error: exit code 2,
// nothing on standard output, exactly `message` on standard error.
void expect_zok_sim_refuses(const std::vector<std::string>& args, const std::string& message,
                            const std::string& cwd);

// Every record of a scan log, Run-Test/Idle runs included.
std::vector<std::string> records(const std::string& scan_log);

// The whole of a file, as read_file reads it.
std::string read_text(const std::string& path);

}  // namespace zok::test

// Sets `path` (a std::string) to the path of `program`, a tool run.sh
// installs; without it on PATH the test skips ("PROGRAM is not on PATH",
// then `hint`), or fails under CI, where its absence is a fault.
#define ZOK_FIND_TOOL_OR_SKIP(path, program, hint)                                    \
    do {                                                                              \
        path = ::zok::test::find_on_path(program);                                    \
        if (path.empty()) {                                                           \
            if (std::getenv("CI") != nullptr) FAIL() << program << " is not on PATH"; \
            GTEST_SKIP() << program << " is not on PATH" << hint;                     \
        }                                                                             \
    } while (false)

// The same for OpenOCD.
#define ZOK_FIND_OPENOCD_OR_SKIP(path) ZOK_FIND_TOOL_OR_SKIP(path, "openocd", "")

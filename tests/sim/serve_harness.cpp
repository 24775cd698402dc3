// SPDX-License-Identifier: Apache-2.0
#include "sim/serve_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zok::test {

using namespace std::chrono_literals;

// Builds the command bytes of a bit-banging client, sends them to a zok-sim process over a socket
// or has OpenOCD drive it, and turns scan logs into values a test can compare. start_sim_server
// spawns the process and cuts its address out of standard error; the clients and run_openocd
// connect with what it stored there. stop_sim_server then signals the process and hands back its
// result. The log helpers are independent of the server and work on plain text.
std::string cycle(bool tms, bool tdi, bool read) {
    // TMS weighs 2 and TDI 1, counted up from '0' for TCK low and from '4' for TCK high. So
    // cycle(true, false, true) gives "2R6": the R sits between the two so that TDO is sampled
    // before TCK rises.
    const int levels = (tms ? 2 : 0) | (tdi ? 1 : 0);
    std::string s(1, static_cast<char>('0' + levels));
    if (read) s.push_back('R');
    s.push_back(static_cast<char>('4' + levels));
    return s;
}

std::string to_shift_dr() {
    // TMS 0, 1, 0, 0 walks through Run-Test/Idle, Select-DR-Scan and Capture-DR into Shift-DR. The
    // last cycle only enters Shift-DR; the first bit moves on the cycle after it.
    return cycle(false) + cycle(true) + cycle(false) + cycle(false);
}

// Each cycle is "0R4", three bytes sent for one reply byte, so 32 bits cost 96 bytes and bring 32
// replies. TMS stays low on the last bit too, which leaves the TAP in Shift-DR.
std::string read_bits(int count) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += cycle(false, false, true);
    return s;
}

// Bit 0 leads because a register shifts out its lowest bit first: 5 gives "101" and then 29 zeros.
std::string bits_of(std::uint32_t word) {
    std::string s;
    for (int bit = 0; bit < 32; ++bit)
        s.push_back(((word >> bit) & 1) != 0 ? '1' : '0');
    return s;
}

namespace {

// A socket connected (or connecting, `flags` SOCK_NONBLOCK) to the address;
// -1 when the connection is refused.
int connect_to(const std::string& address, int flags) {
    int fd = -1;
    int rc = -1;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (address.rfind("unix:", 0) == 0) {
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", address.c_str() + 5);
        fd = socket(AF_UNIX, SOCK_STREAM | flags, 0);
        rc = connect(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun);
    } else {
        const std::size_t colon = address.rfind(':');
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
        inet_pton(AF_INET, address.substr(0, colon).c_str(), &sin.sin_addr);
        fd = socket(AF_INET, SOCK_STREAM | flags, 0);
        rc = connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    }
    // With SOCK_NONBLOCK, EINPROGRESS counts as success, and the caller has to wait for the
    // outcome. errno is tested before close, which could overwrite it.
    if (rc != 0 && !(errno == EINPROGRESS && (flags & SOCK_NONBLOCK) != 0)) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

BitbangClient::BitbangClient(const std::string& address) : fd_(connect_to(address, 0)) {}

BitbangClient::BitbangClient(const std::string& address, std::chrono::milliseconds timeout)
    : fd_(connect_to(address, SOCK_NONBLOCK)) {
    if (fd_ < 0) return;
    pollfd p{fd_, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // A writable socket means only that the attempt has ended; SO_ERROR tells whether it
    // succeeded. A poll result of 0 means the time ran out.
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1 ||
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        close_now();
        return;
    }
    // Blocking mode is restored because send_all gives up on any failed send, and a full buffer on
    // a non-blocking socket would count as one.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

BitbangClient::~BitbangClient() {
    close_now();
}

void BitbangClient::send_all(std::string_view bytes) const {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL keeps a connection
        // closed by the server from ending the test program with SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string BitbangClient::read(std::size_t count, std::chrono::milliseconds timeout) {
    std::string got;
    // The deadline is fixed once, so bytes that trickle in do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count && !eof_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[65536];
        // Asking for no more than is still wanted leaves later bytes in the socket for the next
        // read.
        const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) {
            // A read error, such as a reset connection, counts as the end as well. The flag stays
            // set, so later reads return empty at once.
            eof_ = true;
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

bool BitbangClient::closed_by_server(std::chrono::milliseconds timeout) {
    // Pending replies come before the end of the stream, so up to 1 MiB of them is read and
    // dropped; a later read cannot get them back.
    read(std::size_t{1} << 20, timeout);
    return eof_;
}

// The server sees the end of its input while its replies can still be read here.
void BitbangClient::shut_write() const {
    shutdown(fd_, SHUT_WR);
}

void BitbangClient::close_now() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting the descriptor makes a second call harmless: the destructor will not close a
    // number that another file may have been given since.
    fd_ = -1;
}

SimServer start_sim_server(const std::vector<std::string>& args) {
    return start_sim_server(args, "remote_bitbang server on ");
}

SimServer start_sim_server(const std::vector<std::string>& args, const std::string& marker) {
    SimServer server;
    server.process = std::make_unique<BackgroundProcess>(ZOK_SIM_PATH, args, ZOK_SOURCE_DIR);
    if (!server.process->wait_for_err(marker, 10s)) {
        // ADD_FAILURE does not leave the function, so the caller gets a server with an empty
        // address and must expect that.
        ADD_FAILURE() << "zok-sim did not start serving:\n" << server.process->err();
        return server;
    }
    const std::string err = server.process->err();
    const std::size_t at = err.find(marker) + marker.size();
    server.address = err.substr(at, err.find('\n', at) - at);
    // A Unix socket address leaves host and port empty, so run_openocd needs a server on TCP.
    if (server.address.rfind("unix:", 0) != 0) {
        const std::size_t colon = server.address.rfind(':');
        server.host = server.address.substr(0, colon);
        server.port = server.address.substr(colon + 1);
    }
    return server;
}

ProcessResult stop_sim_server(SimServer& server, int signal) {
    server.process->send_signal(signal);
    ProcessResult r = server.process->wait(10s);
    EXPECT_FALSE(server.process->timed_out()) << "zok-sim did not stop on signal " << signal;
    return r;
}

bool wait_for_earlier_clients(const SimServer& server, std::chrono::milliseconds timeout) {
    // Connecting alone proves nothing, since the kernel completes it from the listen queue before
    // the server accepts. Only the answered read does.
    BitbangClient client(server.address);
    if (!client.connected()) return false;
    client.send_all("R");
    return client.read(1, timeout).size() == 1;
}

std::string find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in PATH stands for the current directory.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

ProcessResult run_openocd(const std::string& openocd, const SimServer& server,
                          const std::vector<std::string>& commands,
                          std::chrono::milliseconds timeout) {
    // No telnet, GDB or Tcl server: tests run side by side and would fight
    // over their fixed ports.
    std::vector<std::string> lines = {"gdb_port disabled",
                                      "telnet_port disabled",
                                      "tcl_port disabled",
                                      "adapter driver remote_bitbang",
                                      "remote_bitbang host " + server.host,
                                      "remote_bitbang port " + server.port,
                                      "transport select jtag"};
    for (const std::string& command : commands)
        lines.push_back(command);
    // Each line gets its own -c, and OpenOCD runs them in order, so the adapter is set up before
    // the caller's commands.
    std::vector<std::string> args;
    for (const std::string& line : lines) {
        args.push_back("-c");
        args.push_back(line);
    }
    BackgroundProcess openocd_process(openocd, args);
    ProcessResult r = openocd_process.wait(timeout);
    EXPECT_FALSE(openocd_process.timed_out()) << "OpenOCD was stopped after its time ran out";
    return r;
}

std::vector<std::string> openocd_taps(const sim::ChainConfig& chain) {
    std::vector<std::string> taps;
    // The configuration is walked backwards because OpenOCD wants the device nearest TDO first.
    for (auto d = chain.devices.rbegin(); d != chain.devices.rend(); ++d) {
        char idcode[16];
        std::snprintf(idcode, sizeof idcode, "0x%08x", d->idcode.value_or(0));
        std::string tap = "jtag newtap " + d->name + " tap -irlen " + std::to_string(d->ir_length);
        // Without an IDCODE the option is left out, and the 0 formatted above goes unused.
        if (d->idcode) tap += std::string(" -expected-id ") + idcode;
        taps.push_back(tap);
    }
    return taps;
}

std::vector<std::string> openocd_svf_commands(const sim::ChainConfig& chain,
                                              const std::string& svf) {
    std::vector<std::string> commands = openocd_taps(chain);
    // Taps must be declared before init. The closing shutdown makes OpenOCD exit by itself instead
    // of running until the timeout.
    commands.insert(commands.end(), {"init", "svf -quiet " + svf, "shutdown"});
    return commands;
}

namespace {

// Reads digits from the right, lowest bit first, and stops at `count`: "1A" with 5 gives 0, 1, 0,
// 1, 1. Letters must be upper case, and too few digits give fewer bits.
sim::Bits hex_to_bits(std::string_view hex, std::size_t count) {
    sim::Bits bits;
    for (auto c = hex.rbegin(); c != hex.rend() && bits.size() < count; ++c) {
        const int digit = std::isdigit(static_cast<unsigned char>(*c)) ? *c - '0' : *c - 'A' + 10;
        for (int b = 0; b < 4 && bits.size() < count; ++b)
            bits.push_back(((digit >> b) & 1) != 0);
    }
    return bits;
}

}  // namespace

std::vector<std::string> scans(const std::string& scan_log) {
    std::vector<std::string> lines;
    std::istringstream in(scan_log);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("idle ", 0) != 0) lines.push_back(line);
    return lines;
}

void expect_zok_sim_refuses(const std::vector<std::string>& args, const std::string& message,
                            const std::string& cwd) {
    const ProcessResult r = run_zok_sim(args, cwd);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message);
}

std::vector<std::string> records(const std::string& scan_log) {
    std::vector<std::string> lines;
    std::istringstream in(scan_log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Lines are taken in log order and a later scan overwrites an earlier one, so the last one stands.
std::map<std::string, std::string> scratch_values(const std::string& scan_log,
                                                  const sim::ChainConfig& chain) {
    std::map<std::string, std::string> values;
    std::istringstream lines(scan_log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, kind, reg, in_word, in_hex;
        std::size_t count = 0;
        // A usable line has the form "NAME DR SCRATCH 32 in 0x..."; lines with other fields, idle
        // runs among them, fail here or at the next test.
        if (!(words >> name >> kind >> reg >> count >> in_word >> in_hex)) continue;
        if (kind != "DR" || reg != "SCRATCH" || in_word != "in") continue;
        const auto device = std::find_if(chain.devices.begin(), chain.devices.end(),
                                         [&](const auto& d) { return d.name == name; });
        if (device == chain.devices.end()) continue;
        const std::size_t length = device->registers.at("SCRATCH");
        // A register keeps the last bits shifted into it.
        const sim::Bits in = hex_to_bits(std::string_view(in_hex).substr(2), count);
        // A scan shorter than the register leaves older bits in it that this line does not show,
        // so a note takes the place of a value.
        if (in.size() < length) {
            values[name] = "(a scan of " + std::to_string(count) + " bits)";
            continue;
        }
        // The tail of the scan is what remains: after 33 bits into a 32-bit register, bit 0 has
        // passed through and bits 1 to 32 are kept.
        values[name] = sim::bits_to_hex(sim::Bits(in.end() - static_cast<long>(length), in.end()));
    }
    return values;
}

std::string read_text(const std::string& path) {
    return read_file(path);
}

}  // namespace zok::test

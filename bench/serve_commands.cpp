// SPDX-License-Identifier: Apache-2.0
// zok_serve_commands: zok-sim --serve as OpenOCD's remote_bitbang adapter
// meets it, as processes on loopback.
// - The session OpenOCD sends for an SVF file of long scans (recorded once
//   through a relay) replayed to a fresh server as fast as the socket takes
//   it: the server's processor time per TCK cycle, which is all its own
//   work, and that cost for the route's TCK cycles as a share of OpenOCD's
//   run time on the same file, measured in the same run (the target).
// - OpenOCD playing the file against the server over TCP and over a Unix
//   socket: the server's processor time (its own work and the kernel's for
//   its socket calls, one read, one send and one poll per round trip that
//   OpenOCD waits on) and OpenOCD's, each as a share of OpenOCD's run time.
// - Peak memory of the server with its scan log on, under 100 MB of client
//   input and under 1 MB of the same.
//
//   zok_serve_commands [--repetitions=N] [ZOK_SIM [OPENOCD]]
//
// Without OpenOCD (not on PATH) its figures say so. Prints the table of
// figures; exit code 3 when a target is missed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_files.h"
#include "child_process.h"

namespace {

using zok::bench::Child;
using zok::bench::ChildResult;
using zok::bench::median;
using zok::bench::player_passed;

constexpr int SVF_SCANS = 10;
constexpr unsigned SVF_SCAN_BITS = 100000;
// The comparison of routes: ten scans of a million bits, so that process
// start is a few percent of zok-sim's run.
constexpr unsigned LONG_SVF_SCAN_BITS = 1000000;
constexpr double ROUTE_RATIO_LIMIT = 30;
constexpr double SERVER_SHARE_LIMIT = 0.25;
constexpr long MEMORY_LIMIT_KIB = 64 * 1024;
constexpr double MEMORY_RATIO_LIMIT = 1.5;

// Bits that look random, from a fixed seed.
std::vector<bool> varied_bits(std::size_t count, std::uint32_t seed) {
    std::vector<bool> bits(count);
    std::uint32_t x = seed | 1u;
    for (std::size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bits[i] = (x >> 31) != 0;
    }
    return bits;
}

// SVF's hexadecimal: the first bit shifted is the least significant.
std::string svf_hex(const std::vector<bool>& bits) {
    std::string text((bits.size() + 3) / 4, '0');
    for (std::size_t d = 0; d < text.size(); ++d) {
        unsigned nibble = 0;
        for (std::size_t b = 0; b < 4 && d * 4 + b < bits.size(); ++b)
            nibble |= bits[d * 4 + b] ? 1u << b : 0u;
        text[text.size() - 1 - d] = "0123456789ABCDEF"[nibble];
    }
    return text;
}

// Every device of the default chain in BYPASS, then long data scans: each
// device delays the data by one bit and puts a 0 in front.
std::string bypass_svf(unsigned scan_bits = SVF_SCAN_BITS) {
    std::string svf = "TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\n";
    svf += "SIR 18 TDI (3FFFF);\n";
    for (int k = 0; k < SVF_SCANS; ++k) {
        const std::vector<bool> in = varied_bits(scan_bits, 17u + static_cast<unsigned>(k));
        std::vector<bool> out(in.size(), false);
        for (std::size_t i = 3; i < in.size(); ++i)
            out[i] = in[i - 3];
        svf += "SDR " + std::to_string(scan_bits) + " TDI (" + svf_hex(in) + ")\n    TDO (" +
               svf_hex(out) + ");\n";
    }
    return svf;
}

// One TCK cycle of a bit-banging client: TMS and TDI with TCK low, TDO read
// there when asked for, then TCK high.
void cycle(std::string& s, bool tms, bool tdi, bool read) {
    s.push_back(static_cast<char>('0' + (tms ? 2 : 0) + (tdi ? 1 : 0)));
    if (read) s.push_back('R');
    s.push_back(static_cast<char>('4' + (tms ? 2 : 0) + (tdi ? 1 : 0)));
}

// TCK cycles with these TMS levels, TDI low, TDO not read.
void tms_cycles(std::string& s, const char* levels) {
    for (const char* c = levels; *c != '\0'; ++c)
        cycle(s, *c == '1', false, false);
}

// A client session of about `bytes` bytes in blocks: a DR scan of `bits`
// bits read back, its update, idle clocks, an IR scan; halfway, one scan of
// a hundredth of the session's bits, longer than any block; then Q.
std::string client_session(std::size_t bytes, int bits) {
    std::string block;
    tms_cycles(block, "100");  // Run-Test/Idle to Shift-DR
    const std::vector<bool> data = varied_bits(static_cast<std::size_t>(bits), 5);
    for (int i = 0; i < bits; ++i)
        cycle(block, i == bits - 1, data[static_cast<std::size_t>(i)], true);
    tms_cycles(block, "1");           // Update-DR
    tms_cycles(block, "0000000000");  // Run-Test/Idle, ten clocks
    tms_cycles(block, "1100");        // Shift-IR
    for (int i = 0; i < 18; ++i)
        cycle(block, i == 17, true, true);  // every IR all ones: BYPASS
    tms_cycles(block, "10");                // Update-IR, Run-Test/Idle
    std::string session;
    session.reserve(bytes + block.size());
    tms_cycles(session, "111110");  // Test-Logic-Reset, then Run-Test/Idle
    bool long_scan_done = false;
    while (session.size() < bytes) {
        if (!long_scan_done && session.size() > bytes / 2) {
            tms_cycles(session, "100");
            const std::size_t long_bits = bytes / 3 / 100;
            for (std::size_t i = 0; i < long_bits; ++i)
                cycle(session, i + 1 == long_bits, (i & 1) != 0, true);
            tms_cycles(session, "10");
            long_scan_done = true;
        }
        session += block;
    }
    session += "Q";
    return session;
}

// Where a server listens: a loopback TCP port, or a Unix socket.
struct Endpoint {
    bool unix_socket = false;
    std::uint16_t port = 0;
    std::string path;

    bool valid() const { return unix_socket ? !path.empty() : port != 0; }
    // The --serve argument that asks for it: a free port, or the path.
    std::string serve_argument() const { return unix_socket ? "unix:" + path : ":0"; }
    int connect() const {
        const int fd = socket(unix_socket ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        int rc = -1;
        if (unix_socket) {
            sockaddr_un sun{};
            sun.sun_family = AF_UNIX;
            std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", path.c_str());
            rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun);
        } else {
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            sin.sin_port = htons(port);
            sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
            const int on = 1;
            if (rc == 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        if (rc != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
};

Endpoint tcp_endpoint() {
    return Endpoint{};
}

Endpoint unix_endpoint() {
    const char* dir = zok::bench::bench_file_dir();
    return Endpoint{true, 0, dir == nullptr ? "" : std::string(dir) + "/chain.sock"};
}

// zok-sim --serve at `where` (a free port for TCP), once it listens.
struct Server {
    std::unique_ptr<Child> child;
    Endpoint endpoint;

    Server(std::vector<std::string> argv, const Endpoint& where) : endpoint(where) {
        argv.push_back("--serve");
        argv.push_back(where.serve_argument());
        child = std::make_unique<Child>(argv);
        const std::string marker = "remote_bitbang server on ";
        if (!child->wait_for_err(marker, std::chrono::seconds(10))) {
            endpoint = Endpoint{};
            return;
        }
        child->wait_for_err(":", std::chrono::seconds(1));
        if (!where.unix_socket) {
            // "remote_bitbang server on 127.0.0.1:PORT"
            child->wait_for_err("\n", std::chrono::seconds(1));
            const std::string& err = child->err_head();
            const std::size_t at = err.find(marker);
            const std::size_t colon = err.find(':', at + marker.size());
            endpoint.port = static_cast<std::uint16_t>(std::atoi(err.c_str() + colon + 1));
        }
    }
    // Stops it as a user would; its summary gives the TCK cycles.
    ChildResult stop(std::uint64_t& tck_cycles) {
        ChildResult r = child->finish(SIGINT);
        const std::size_t at = r.err_tail.rfind("zok-sim: ");
        tck_cycles =
            at == std::string::npos ? 0 : std::strtoull(r.err_tail.c_str() + at + 9, nullptr, 10);
        return r;
    }
};

// Sends `session` as fast as the socket takes it while reading the replies,
// until the server closes the connection; keeps the server's pipes drained
// (with its scan log on standard error, it waits on them otherwise).
bool replay(const Endpoint& server_at, const std::string& session, Child& server) {
    const int fd = server_at.connect();
    if (fd < 0) return false;
    std::size_t sent = 0;
    bool open = true;
    char buffer[65536];
    auto last_traffic = std::chrono::steady_clock::now();
    while (open && std::chrono::steady_clock::now() - last_traffic < std::chrono::seconds(20)) {
        server.drain(0);
        pollfd p{fd, static_cast<short>(POLLIN | (sent < session.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 5) <= 0) continue;
        last_traffic = std::chrono::steady_clock::now();
        if ((p.revents & POLLOUT) != 0) {
            const ssize_t n =
                send(fd, session.data() + sent, session.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) open = false;
        }
    }
    close(fd);
    return sent == session.size() && !open;
}

// OpenOCD's command line for the default chain on the adapter at `where`.
std::vector<std::string> openocd_args(const std::string& openocd, const Endpoint& where,
                                      const std::string& svf) {
    std::vector<std::string> args = {openocd};
    const std::string host = where.unix_socket ? where.path : "127.0.0.1";
    const std::string port = where.unix_socket ? "0" : std::to_string(where.port);
    for (const std::string& c :
         {std::string("gdb_port disabled"), std::string("telnet_port disabled"),
          std::string("tcl_port disabled"), std::string("adapter driver remote_bitbang"),
          "remote_bitbang host " + host, "remote_bitbang port " + port,
          std::string("transport select jtag"),
          std::string("jtag newtap flash tap -irlen 4 -expected-id 0x3c4d5e6f"),
          std::string("jtag newtap fpga tap -irlen 6 -expected-id 0x2b3c4d5f"),
          std::string("jtag newtap cpld tap -irlen 8 -expected-id 0x1a2b3c4d"), std::string("init"),
          "svf " + svf, std::string("shutdown")}) {
        args.push_back("-c");
        args.push_back(c);
    }
    return args;
}

bool openocd_passed(const ChildResult& r) {
    return r.status == 0 &&
           (r.err_tail + r.out_tail).find("svf file programmed successfully") != std::string::npos;
}

// OpenOCD against the server through a relay on another port: what it sends
// is the session to replay.
std::string record_openocd(const std::string& sim, const std::string& openocd,
                           const std::string& svf) {
    Server server({sim}, tcp_endpoint());
    if (!server.endpoint.valid()) return "";
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sin;
    if (bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &length) != 0) {
        close(listener);
        return "";
    }
    Endpoint relay;
    relay.port = ntohs(sin.sin_port);
    Child client(openocd_args(openocd, relay, svf));
    std::string recorded;
    pollfd accept_poll{listener, POLLIN, 0};
    const int from = poll(&accept_poll, 1, 10000) > 0 ? accept(listener, nullptr, nullptr) : -1;
    close(listener);
    const int to = server.endpoint.connect();
    char buffer[65536];
    bool relaying = from >= 0 && to >= 0;
    // OpenOCD echoes every SVF command: its pipes are drained between polls.
    auto last_traffic = std::chrono::steady_clock::now();
    while (relaying) {
        pollfd fds[2] = {{from, POLLIN, 0}, {to, POLLIN, 0}};
        client.drain(0);
        server.child->drain(0);
        if (poll(fds, 2, 5) <= 0) {
            if (std::chrono::steady_clock::now() - last_traffic > std::chrono::seconds(20)) break;
            continue;
        }
        last_traffic = std::chrono::steady_clock::now();
        for (int side = 0; side < 2 && relaying; ++side) {
            if (fds[side].revents == 0) continue;
            const ssize_t n = read(fds[side].fd, buffer, sizeof buffer);
            if (n <= 0) {
                relaying = false;
                break;
            }
            const auto count = static_cast<std::size_t>(n);
            if (side == 0) recorded.append(buffer, count);
            if (send(fds[1 - side].fd, buffer, count, MSG_NOSIGNAL) != n) relaying = false;
        }
    }
    if (from >= 0) close(from);
    if (to >= 0) close(to);
    const ChildResult r = client.finish();
    std::uint64_t cycles = 0;
    server.stop(cycles);
    if (!openocd_passed(r)) {
        std::fprintf(stderr,
                     "zok_serve_commands: OpenOCD through the relay failed (exit code %d)\n%s\n",
                     r.status, r.err_tail.c_str());
        return "";
    }
    return recorded;
}

struct Shares {
    std::vector<double> openocd_s, openocd_cpu_s, server_cpu_s, server_user_s;
    std::uint64_t tck_cycles = 0;
};

bool openocd_route(const std::string& sim, const std::string& openocd, const std::string& svf,
                   const Endpoint& where, int repetitions, Shares& shares) {
    for (int i = 0; i < repetitions; ++i) {
        Server server({sim, "--summary"}, where);
        if (!server.endpoint.valid()) return false;
        const ChildResult client =
            zok::bench::run_child(openocd_args(openocd, server.endpoint, svf));
        const ChildResult served = server.stop(shares.tck_cycles);
        if (!openocd_passed(client) || served.status != 0) {
            std::fprintf(stderr, "zok_serve_commands: OpenOCD's run failed (exit code %d)\n%s\n",
                         client.status, client.err_tail.c_str());
            return false;
        }
        shares.openocd_s.push_back(client.wall_s);
        shares.openocd_cpu_s.push_back(client.cpu_s);
        shares.server_cpu_s.push_back(served.cpu_s);
        shares.server_user_s.push_back(served.user_s);
    }
    return true;
}

struct Replays {
    std::vector<double> server_cpu_s, wall_s;
    std::vector<long> peak_kib;
    std::uint64_t tck_cycles = 0;
};

bool replay_runs(const std::vector<std::string>& argv, const std::string& session, int repetitions,
                 Replays& replays) {
    for (int i = 0; i < repetitions; ++i) {
        Server server(argv, tcp_endpoint());
        if (!server.endpoint.valid()) return false;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = replay(server.endpoint, session, *server.child);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long peak_kib = server.child->peak_kib_so_far();
        const ChildResult served = server.stop(replays.tck_cycles);
        if (!ok || served.status != 0) {
            std::fprintf(stderr, "zok_serve_commands: the replay failed\n%s\n",
                         served.err_tail.c_str());
            return false;
        }
        replays.server_cpu_s.push_back(served.cpu_s);
        replays.wall_s.push_back(wall);
        replays.peak_kib.push_back(peak_kib);
    }
    return true;
}

std::string find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// The same SVF file two ways: OpenOCD over remote_bitbang to zok-sim
// --serve on TCP, and svf2zok then zok-sim on the program file, each pair
// one after the other. OpenOCD's side is its run time, most of it waits on
// the round trips it asks for; the other side waits on nothing, so its
// processor time is its run time on a free machine, and is what a loaded
// one does not stretch.
struct Routes {
    std::vector<double> openocd_s, zok_s, zok_wall_s, svf2zok_s;
};

bool compare_routes(const std::string& sim, const std::string& openocd, const std::string& svf2zok,
                    const std::string& svf, int repetitions, Routes& routes) {
    const std::string zok = std::string(zok::bench::bench_file_dir()) + "/long-scans.zok";
    for (int i = 0; i < repetitions; ++i) {
        Server server({sim}, tcp_endpoint());
        if (!server.endpoint.valid()) return false;
        const ChildResult client =
            zok::bench::run_child(openocd_args(openocd, server.endpoint, svf));
        std::uint64_t cycles = 0;
        server.stop(cycles);
        const ChildResult compiled = zok::bench::run_child({svf2zok, svf, "-o", zok});
        const ChildResult played = zok::bench::run_child({sim, zok});
        if (!openocd_passed(client) || compiled.status != 0 || !player_passed(played)) {
            std::fprintf(stderr,
                         "zok_serve_commands: a route failed (OpenOCD %d, svf2zok %d, zok-sim "
                         "%d)\n%s\n",
                         client.status, compiled.status, played.status, played.err_head.c_str());
            return false;
        }
        routes.openocd_s.push_back(client.wall_s);
        routes.svf2zok_s.push_back(compiled.cpu_s);
        routes.zok_s.push_back(compiled.cpu_s + played.cpu_s);
        routes.zok_wall_s.push_back(compiled.wall_s + played.wall_s);
    }
    return true;
}

double median_kib(const std::vector<long>& values) {
    std::vector<double> v(values.begin(), values.end());
    return median(v);
}

}  // namespace

int main(int argc, char** argv) {
    const auto [repetitions, paths] = zok::bench::command_args(argc, argv);
    if (repetitions < 1 || paths.size() > 3) {
        std::fprintf(stderr,
                     "usage: zok_serve_commands [--repetitions=N] [ZOK_SIM [OPENOCD [SVF2ZOK]]]\n");
        return 1;
    }
    const std::string sim = paths.empty() ? ZOK_SIM_PATH : paths[0];
    const std::string openocd = paths.size() > 1 ? paths[1] : find_on_path("openocd");
    const std::string svf2zok = paths.size() > 2 ? paths[2] : ZOK_SVF2ZOK_PATH;
    bool missed = false;
    std::printf("zok_serve_commands: zok-sim --serve on loopback, medians of %d runs\n\n",
                repetitions);
    std::printf("| figure | measured | target | met |\n|---|---|---|---|\n");

    if (openocd.empty()) {
        std::printf("| OpenOCD's route | not measured: openocd is not on PATH | | |\n");
    } else {
        const std::string svf = zok::bench::write_text_file("bypass-scans.svf", bypass_svf());
        const std::string session = svf.empty() ? "" : record_openocd(sim, openocd, svf);
        Shares tcp;
        Shares unix_socket;
        Replays replays;
        if (session.empty() ||
            !openocd_route(sim, openocd, svf, tcp_endpoint(), repetitions, tcp) ||
            !openocd_route(sim, openocd, svf, unix_endpoint(), repetitions, unix_socket) ||
            !replay_runs({sim, "--summary"}, session, repetitions, replays)) {
            std::fprintf(stderr, "zok_serve_commands: OpenOCD's route could not be measured\n");
            return 1;
        }
        // The target: the server's own work for the route's TCK cycles, at
        // the replay's cost per cycle, against the route's run time.
        const double run_s = median(tcp.openocd_s);
        const double cycles = static_cast<double>(tcp.tck_cycles);
        const double replay_cycles = static_cast<double>(replays.tck_cycles);
        const double own_per_cycle_s = median(replays.server_cpu_s) / replay_cycles;
        const double own_share = own_per_cycle_s * cycles / run_s;
        const bool met = own_share <= SERVER_SHARE_LIMIT;
        missed = missed || !met;
        std::printf(
            "| OpenOCD's route over TCP on loopback (an SVF file of %d scans of %u bits, %.0f TCK "
            "cycles): zok-sim --serve's own cost for its cycles / OpenOCD's run time | %.4f (%.1f "
            "ns per TCK cycle from the replay below; OpenOCD %.3f s, %.0f ns per TCK cycle) | at "
            "most %.2f | %s |\n",
            SVF_SCANS, SVF_SCAN_BITS, cycles, own_share, own_per_cycle_s * 1e9, run_s,
            run_s / cycles * 1e9, SERVER_SHARE_LIMIT, met ? "yes" : "MISSED");
        std::printf(
            "| OpenOCD's session (%.1f MB) replayed over TCP as fast as the socket takes it: "
            "zok-sim --serve's processor time | %.3f s for %.0f TCK cycles, %.1f ns per cycle "
            "(the replay %.3f s) | | |\n",
            static_cast<double>(session.size()) * 1e-6, median(replays.server_cpu_s), replay_cycles,
            own_per_cycle_s * 1e9, median(replays.wall_s));
        for (const auto& [label, shares] :
             {std::pair<const char*, const Shares&>{"TCP on loopback", tcp},
              std::pair<const char*, const Shares&>{"a Unix socket", unix_socket}}) {
            const double route_s = median(shares.openocd_s);
            const double server_s = median(shares.server_cpu_s);
            const double per_cycle = 1e9 / static_cast<double>(shares.tck_cycles);
            std::printf(
                "| OpenOCD's route over %s: zok-sim --serve's processor time, the kernel's "
                "socket work included / OpenOCD's run time | %.3f (server %.3f s, of it %.3f s "
                "user time; %.0f ns per TCK cycle; OpenOCD %.3f s) | | |\n",
                label, server_s / route_s, server_s, median(shares.server_user_s),
                server_s * per_cycle, route_s);
            std::printf(
                "| OpenOCD's route over %s: OpenOCD's processor time / its run time | %.3f (%.3f "
                "s, %.0f ns per TCK cycle) | | |\n",
                label, median(shares.openocd_cpu_s) / route_s, median(shares.openocd_cpu_s),
                median(shares.openocd_cpu_s) * per_cycle);
        }

        // The two routes from one SVF file to a played chain.
        const std::string long_svf =
            zok::bench::write_text_file("long-scans.svf", bypass_svf(LONG_SVF_SCAN_BITS));
        Routes routes;
        if (svf2zok.empty()) {
            std::printf(
                "| OpenOCD over remote_bitbang / svf2zok and zok-sim | not measured: "
                "svf2zok does not exist in this tree | | |\n");
        } else if (long_svf.empty() ||
                   !compare_routes(sim, openocd, svf2zok, long_svf, repetitions, routes)) {
            std::fprintf(stderr, "zok_serve_commands: the routes could not be compared\n");
            return 1;
        } else {
            const double openocd_s = median(routes.openocd_s);
            const double zok_s = median(routes.zok_s);
            const double route_ratio = openocd_s / zok_s;
            const bool route_met = route_ratio >= ROUTE_RATIO_LIMIT;
            missed = missed || !route_met;
            std::printf(
                "| an SVF file of %d scans of %u bits: OpenOCD's run time over remote_bitbang to "
                "zok-sim --serve (TCP) / the processor time of svf2zok and then zok-sim on its "
                "program file | %.1f (OpenOCD %.2f s; svf2zok %.3f s and zok-sim, %.3f s in all, "
                "their run time %.3f s) | at least %.0f | %s |\n",
                SVF_SCANS, LONG_SVF_SCAN_BITS, route_ratio, openocd_s, median(routes.svf2zok_s),
                zok_s, median(routes.zok_wall_s), ROUTE_RATIO_LIMIT, route_met ? "yes" : "MISSED");
        }
    }

    // Peak memory with the scan log on: a client's 100 MB against 1 MB of
    // the same blocks. The log goes to standard error, drained.
    const std::vector<std::string> logged = {sim, "--scan-log", "-", "--summary"};
    Replays small;
    Replays large;
    const std::string large_session = client_session(100'000'000, 10000);
    if (!replay_runs(logged, client_session(1'000'000, 10000), repetitions, small) ||
        !replay_runs(logged, large_session, repetitions, large)) {
        return 1;
    }
    const double small_kib = median_kib(small.peak_kib);
    const double large_kib = median_kib(large.peak_kib);
    long worst = 0;
    for (long kib : large.peak_kib)
        worst = kib > worst ? kib : worst;
    const double ratio = large_kib / small_kib;
    const bool met = ratio <= MEMORY_RATIO_LIMIT && worst < MEMORY_LIMIT_KIB;
    missed = missed || !met;
    std::printf(
        "| peak memory of zok-sim --scan-log - --serve, 100 MB of client input / 1 MB | %.3f "
        "(%.1f MiB, largest %.1f MiB; 1 MB: %.1f MiB; %.0f TCK cycles) | at most %.1f, under "
        "%ld MiB | %s |\n",
        ratio, large_kib / 1024, static_cast<double>(worst) / 1024, small_kib / 1024,
        static_cast<double>(large.tck_cycles), MEMORY_RATIO_LIMIT, MEMORY_LIMIT_KIB / 1024,
        met ? "yes" : "MISSED");
    return missed ? 3 : 0;
}

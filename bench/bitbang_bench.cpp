// SPDX-License-Identifier: Apache-2.0
// zok-sim's remote_bitbang server on loopback against a client that
// pipelines as OpenOCD does: per scanned bit TCK low with TMS and TDI, 'R'
// for TDO, TCK high; it keeps sending while the replies come back. And the
// protocol engine alone, without sockets, for comparison.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "sim/bitbang_server.h"
#include "sim/chain/chain.h"
#include "sim/remote_bitbang.h"
#include "summary.h"

namespace {

// Test-Logic-Reset to Shift-DR (every device with IDCODE selected), TCK high.
const std::string kToShiftDr = "04260404";

// `bits` scanned bits in Shift-DR with TDI alternating, each read back.
std::string scan_block(int bits) {
    std::string s;
    s.reserve(static_cast<std::size_t>(bits) * 3);
    for (int i = 0; i < bits; ++i) {
        const bool tdi = (i & 1) != 0;
        s.push_back(tdi ? '1' : '0');
        s.push_back('R');
        s.push_back(tdi ? '5' : '4');
    }
    return s;
}

int connect_loopback(const std::string& bound) {
    const std::size_t colon = bound.rfind(':');
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<std::uint16_t>(std::stoi(bound.substr(colon + 1))));
    inet_pton(AF_INET, bound.substr(0, colon).c_str(), &sin.sin_addr);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Sends `commands` in writes of at most `chunk` bytes, reading the replies
// as they come; false when the connection fails.
bool play(int fd, const std::string& commands, std::size_t replies, std::size_t chunk) {
    std::size_t sent = 0;
    std::size_t got = 0;
    char buffer[65536];
    while (sent < commands.size() || got < replies) {
        pollfd p{fd, static_cast<short>(POLLIN | (sent < commands.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        if ((p.revents & POLLOUT) != 0) {
            const std::size_t n = std::min(chunk, commands.size() - sent);
            const ssize_t w = send(fd, commands.data() + sent, n, MSG_NOSIGNAL);
            if (w < 0 && errno != EAGAIN) return false;
            if (w > 0) sent += static_cast<std::size_t>(w);
        }
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t r = read(fd, buffer, sizeof buffer);
            if (r == 0 || (r < 0 && errno != EAGAIN)) return false;
            if (r > 0) got += static_cast<std::size_t>(r);
        }
    }
    return sent == commands.size();
}

// The default chain served on a free loopback port, with one client
// connected and walked to Shift-DR; the client says Q and the server stops
// when the session ends.
struct ServedChain {
    zok::sim::Chain chain{zok::sim::default_chain_config()};
    zok::sim::RemoteBitbang engine{chain};
    zok::sim::BitbangServer server{engine, stderr};
    std::thread serving;
    int fd = -1;
    std::string error;

    // False, with `error` set, when no client is connected in Shift-DR.
    bool start(std::size_t chunk) {
        const auto address = zok::sim::parse_serve_address(":0", error);
        if (!address || !server.listen(*address, error)) return false;
        serving = std::thread([this] { server.run(); });
        fd = connect_loopback(server.bound_address());
        if (fd >= 0 && play(fd, kToShiftDr, 0, chunk)) return true;
        error = "cannot connect";
        return false;
    }

    ~ServedChain() {
        if (fd >= 0) {
            send(fd, "Q", 1, MSG_NOSIGNAL);
            close(fd);
        }
        if (serving.joinable()) {
            server.request_stop();
            serving.join();
        }
    }
};

// Arg: the client's write size, as a client with a small or a large buffer
// would send.
void BM_BitbangServerLoopback(benchmark::State& state) {
    constexpr int kBits = 100000;
    const std::string block = scan_block(kBits);
    ServedChain served;
    if (!served.start(block.size())) {
        state.SkipWithError(served.error.c_str());
    } else {
        const int fd = served.fd;
        const auto chunk = static_cast<std::size_t>(state.range(0));
        for (auto _ : state) {
            if (!play(fd, block, kBits, chunk)) {
                state.SkipWithError("the connection failed");
                break;
            }
        }
        state.counters["chars_per_s"] = benchmark::Counter(
            static_cast<double>(block.size()) * static_cast<double>(state.iterations()),
            benchmark::Counter::kIsRate);
        state.counters["bits_per_s"] = benchmark::Counter(
            double{kBits} * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    }
}
BENCHMARK(BM_BitbangServerLoopback)
    ->Arg(4096)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A client that waits for each TDO before it sends the next bit: one round
// trip per bit, what the server's buffered reads spare a pipelining client.
void BM_BitbangServerRoundTripPerBit(benchmark::State& state) {
    constexpr int kBits = 1000;
    const std::string bit = scan_block(1);
    ServedChain served;
    if (!served.start(64)) {
        state.SkipWithError(served.error.c_str());
    } else {
        const int fd = served.fd;
        for (auto _ : state) {
            for (int i = 0; i < kBits; ++i) {
                if (!play(fd, bit, 1, bit.size())) {
                    state.SkipWithError("the connection failed");
                    break;
                }
            }
        }
        state.counters["chars_per_s"] = benchmark::Counter(
            static_cast<double>(bit.size()) * kBits * static_cast<double>(state.iterations()),
            benchmark::Counter::kIsRate);
    }
}
BENCHMARK(BM_BitbangServerRoundTripPerBit)->Unit(benchmark::kMillisecond)->UseRealTime();

// Clients that connect at once while the server takes one at a time: each
// connects, sends a session of kBits scanned bits and 'Q', and takes its
// replies. Its wait is from its connect to its last reply; served in turn
// with no stall, the last one waits about as long as all the sessions take
// one after the other, which the one session alone, timed before, gives.
// A client refused or stalled by a short listen queue shows as dropped or
// as a wait of a second and more (the kernel's first retry of a connect).
void BM_QueuedClients(benchmark::State& state) {
    constexpr int kBits = 1000;
    const auto clients = static_cast<std::size_t>(state.range(0));
    const std::string session = kToShiftDr + scan_block(kBits);
    using Clock = std::chrono::steady_clock;
    auto serve_one = [&](const std::string& address) {
        const int fd = connect_loopback(address);
        if (fd < 0) return false;
        const bool ok = play(fd, session, kBits, session.size());
        send(fd, "Q", 1, MSG_NOSIGNAL);
        close(fd);
        return ok;
    };
    std::vector<double> last_ratio;
    double dropped = 0;
    double alone_s = 0;
    double last_s = 0;
    double median_s = 0;
    for (auto _ : state) {
        zok::sim::Chain chain{zok::sim::default_chain_config()};
        zok::sim::RemoteBitbang engine{chain};
        zok::sim::BitbangServer server{engine, stderr};
        std::string error;
        const auto address = zok::sim::parse_serve_address(":0", error);
        if (!address || !server.listen(*address, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        std::thread serving([&server] { server.run(); });
        const auto t0 = Clock::now();
        const bool alone_ok = serve_one(server.bound_address());
        const double alone = std::chrono::duration<double>(Clock::now() - t0).count();
        std::vector<double> waits(clients, -1.0);
        std::latch start(static_cast<std::ptrdiff_t>(clients));
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < clients; ++k) {
            threads.emplace_back([&, k] {
                start.arrive_and_wait();
                const auto begin = Clock::now();
                if (serve_one(server.bound_address()))
                    waits[k] = std::chrono::duration<double>(Clock::now() - begin).count();
            });
        }
        for (std::thread& t : threads)
            t.join();
        server.request_stop();
        serving.join();
        if (!alone_ok) {
            state.SkipWithError("the client alone was not served");
            break;
        }
        const auto lost = static_cast<double>(std::count(waits.begin(), waits.end(), -1.0));
        std::sort(waits.begin(), waits.end());
        dropped += lost;
        alone_s += alone;
        last_s += waits.back();
        median_s += waits[clients / 2];
        last_ratio.push_back(waits.back() / (alone * static_cast<double>(clients)));
    }
    const auto n = static_cast<double>(state.iterations());
    std::sort(last_ratio.begin(), last_ratio.end());
    state.counters["last_wait_ratio"] = last_ratio.empty() ? 0 : last_ratio[last_ratio.size() / 2];
    state.counters["dropped"] = dropped;
    state.counters["alone_ms"] = alone_s / n * 1e3;
    state.counters["last_wait_ms"] = last_s / n * 1e3;
    state.counters["median_wait_ms"] = median_s / n * 1e3;
}
BENCHMARK(BM_QueuedClients)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RemoteBitbangFeed(benchmark::State& state) {
    const auto& config = zok::sim::default_chain_config();
    zok::sim::Chain chain(config);
    zok::sim::RemoteBitbang engine(chain);
    std::string replies;
    engine.feed(kToShiftDr, replies);
    const std::string block = scan_block(100000);
    for (auto _ : state) {
        replies.clear();
        engine.feed(block, replies);
        benchmark::DoNotOptimize(replies.data());
    }
    state.counters["chars_per_s"] = benchmark::Counter(
        static_cast<double>(block.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RemoteBitbangFeed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return zok::bench::run_with_summary(
        argc, argv, "zok_bitbang_bench: zok-sim --serve, remote_bitbang on loopback",
        {{"protocol characters per second, pipelining client, 4 KiB writes",
          "BM_BitbangServerLoopback/4096/real_time", "chars_per_s", 1e-6, "million/s"},
         {"protocol characters per second, pipelining client, 64 KiB writes",
          "BM_BitbangServerLoopback/65536/real_time", "chars_per_s", 1e-6, "million/s"},
         {"protocol characters per second, one round trip per bit",
          "BM_BitbangServerRoundTripPerBit/real_time", "chars_per_s", 1e-3, "thousand/s"},
         {"protocol characters per second, engine alone (no sockets)", "BM_RemoteBitbangFeed",
          "chars_per_s", 1e-6, "million/s"},
         {"queue of 64 clients connecting at once, served in turn: clients dropped in 5 rounds",
          "BM_QueuedClients/64/iterations:5/real_time", "dropped", 1, "",
          zok::bench::Bound::AT_MOST, 0},
         {"queue of 64 clients connecting at once: the last one's wait / 64 sessions of one client "
          "alone",
          "BM_QueuedClients/64/iterations:5/real_time", "last_wait_ratio", 1, "",
          zok::bench::Bound::AT_MOST, 2},
         {"queue of 64 clients connecting at once: the median wait",
          "BM_QueuedClients/64/iterations:5/real_time", "median_wait_ms", 1, "ms"},
         {"queue of 64 clients connecting at once: the last one's wait",
          "BM_QueuedClients/64/iterations:5/real_time", "last_wait_ms", 1, "ms"},
         {"a session of 1000 scanned bits, one client alone",
          "BM_QueuedClients/64/iterations:5/real_time", "alone_ms", 1, "ms"}});
}

// SPDX-License-Identifier: Apache-2.0
// The remote_bitbang server on real sockets, run in a thread of the test:
// sessions of one or more clients, a pipelining client, Unix sockets and the
// addresses it accepts.
#include "sim/bitbang_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/chain/chain.h"
#include "sim/remote_bitbang.h"
#include "sim/serve_harness.h"
#include "sim/xvc.h"
#include "sim/xvc_server.h"
#include "support/temp_dir.h"

namespace zok::sim {
namespace {

using namespace std::chrono_literals;
using test::bits_of;
using test::cycle;
using test::read_bits;
using Client = test::BitbangClient;

// Commands that bring the default chain into Shift-DR. The mid-scan case and the pipelining test
// prepend them, so the first bits read back are the IDCODE of the device nearest TDO.
const std::string kToShiftDr = test::to_shift_dr();

// The server in a thread of its own, on the default chain.
struct Served {
    // Declaration order matters: the engine is built on the chain and the server on the engine and
    // the message file, so each must exist before its user and be destroyed after it.
    Chain chain{default_chain_config()};
    RemoteBitbang engine{chain};
    std::FILE* messages = std::tmpfile();
    BitbangServer server{engine, messages};
    std::thread thread;

    // Listening happens in the caller's thread, before run() starts in its own, so bound_address()
    // can be used as soon as the constructor returns. With the default ":0" the system picks the
    // port. A failure is recorded without ending the test and leaves the thread unstarted.
    explicit Served(const std::string& address = ":0") {
        std::string error;
        const auto parsed = parse_serve_address(address, error);
        EXPECT_TRUE(parsed) << error;
        if (parsed && server.listen(*parsed, error)) {
            thread = std::thread([this] { server.run(); });
        } else {
            ADD_FAILURE() << error;
        }
    }
    // The file is closed only after the thread has been joined, because run() may still write
    // messages until then.
    ~Served() {
        stop();
        std::fclose(messages);
    }
    // Tests call this early to inspect results and the destructor calls it again. The joinable()
    // check makes the second call harmless, and also covers a server that never started.
    void stop() {
        server.request_stop();
        if (thread.joinable()) thread.join();
    }
    // Reads the stream from its start to its end, moving the file position although the method is
    // const. Call it after stop(), or the server thread could be writing to the same stream.
    std::string message_text() const {
        std::fflush(messages);
        std::rewind(messages);
        std::string text;
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, messages)) > 0)
            text.append(buffer, n);
        return text;
    }
};

TEST(BitbangServer, Sessions) {
    enum class Op { Connect, Send, Expect, ExpectNothing, ExpectClosed, ShutWrite, Close };
    struct Step {
        // Index into the two client slots of the loop below, so 0 or 1. A slot needs its Connect
        // step first, since the other steps dereference the optional.
        int client;
        Op op;
        std::string data = {};
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* message;  // on the server's message stream; "" for none
    };
    // What is left in the chain once the first device's 32 IDCODE bits are out. The second client
    // reads these 64 bits without sending kToShiftDr, so they match only if the TAP state and the
    // shift position outlived the first connection.
    const std::string fpga_then_cpld = bits_of(0x2B3C4D5F) + bits_of(0x1A2B3C4D);
    const Case cases[] = {
        {"'Q' ends the session and the next client is served",
         {{0, Op::Connect},
          {0, Op::Send, "RQ"},
          {0, Op::Expect, "1"},
          {0, Op::ExpectClosed},
          {1, Op::Connect},
          {1, Op::Send, "R"},
          {1, Op::Expect, "1"}},
         ""},
        {"a byte that is no command: the replies due before it arrive, it is named, and the "
         "connection closes",
         {{0, Op::Connect},
          {0, Op::Send, "RR\nRR"},
          {0, Op::Expect, "11"},
          {0, Op::ExpectClosed},
          {1, Op::Connect},
          {1, Op::Send, "RQ"},
          {1, Op::Expect, "1"},
          {1, Op::ExpectClosed}},
         "zok-sim: remote_bitbang: 0x0A is no command; closing the connection\n"},
        {"a client that goes mid-scan: the next carries on in the same Shift-DR",
         {{0, Op::Connect},
          {0, Op::Send, kToShiftDr + read_bits(32)},
          {0, Op::Expect, bits_of(0x3C4D5E6F)},
          {0, Op::Close},
          {1, Op::Connect},
          {1, Op::Send, read_bits(64)},
          {1, Op::Expect, fpga_then_cpld}},
         ""},
        {"a second client waits in the queue until the first leaves",
         {{0, Op::Connect},
          {1, Op::Connect},
          {1, Op::Send, "R"},
          {1, Op::ExpectNothing},
          {0, Op::Send, "R"},
          {0, Op::Expect, "1"},
          {0, Op::Send, "Q"},
          {1, Op::Expect, "1"}},
         ""},
        {"a client that closes its end straight after its commands still gets the replies",
         {{0, Op::Connect},
          {0, Op::Send, "RRR"},
          {0, Op::ShutWrite},
          {0, Op::Expect, "111"},
          {0, Op::ExpectClosed},
          {1, Op::Connect},
          {1, Op::Send, "R"},
          {1, Op::Expect, "1"}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh server and chain for each case, so neither TAP state nor messages carry over
        // from the case before.
        Served served;
        std::optional<Client> clients[2];
        for (const Step& s : c.steps) {
            std::optional<Client>& client = clients[s.client];
            switch (s.op) {
                case Op::Connect:
                    client.emplace(served.server.bound_address());
                    ASSERT_TRUE(client->connected());
                    break;
                case Op::Send:
                    client->send_all(s.data);
                    break;
                case Op::Expect:
                    EXPECT_EQ(client->read(s.data.size(), 5s), s.data);
                    break;
                case Op::ExpectNothing:
                    // Passing always takes the full 200 ms, and shows only that no reply came
                    // within that time. The reply to this same "R" is expected later, once client
                    // 0 has sent "Q".
                    EXPECT_EQ(client->read(1, 200ms), "");
                    break;
                case Op::ExpectClosed:
                    EXPECT_TRUE(client->closed_by_server(5s));
                    break;
                case Op::ShutWrite:
                    client->shut_write();
                    break;
                case Op::Close:
                    client->close_now();
                    break;
            }
        }
        // Both connections are closed before the server stops, and the messages are read only
        // after the join, when nothing writes to the stream.
        for (auto& client : clients)
            client.reset();
        served.stop();
        EXPECT_EQ(served.message_text(), c.message);
    }
}

// A client that keeps sending while the replies come back: everything in
// order, nothing lost, however the reads and writes split. The chain is in
// Shift-DR of IDCODE, so the replies are the three IDCODEs and then the TDI
// bits sent 96 cycles before.
TEST(BitbangServer, PipeliningClientGetsEveryReplyInOrder) {
    constexpr int kBits = 200000;
    // The fixed seed gives the same TDI bits on each run, so a failure can be repeated.
    std::mt19937 random(8);
    std::string commands = kToShiftDr;
    std::string want = bits_of(0x3C4D5E6F) + bits_of(0x2B3C4D5F) + bits_of(0x1A2B3C4D);
    commands.reserve(kToShiftDr.size() + 3 * kBits + 1);
    for (int i = 0; i < kBits; ++i) {
        const bool tdi = (random() & 1) != 0;
        // TMS stays low, which keeps the chain in Shift-DR, and each cycle asks for one TDO reply.
        // That makes kBits replies in total.
        commands += cycle(false, tdi, true);
        want.push_back(tdi ? '1' : '0');
    }
    commands += "Q";
    // At this point want holds 96 IDCODE bits and 200000 TDI bits, 200096 in all, but only 200000
    // replies come back. The cut drops the last 96 TDI bits, which are still inside the chain when
    // the session ends.
    want.resize(kBits);

    Served served;
    Client client(served.server.bound_address());
    ASSERT_TRUE(client.connected());
    // Sending needs its own thread because replies are read at the same time. If one thread sent
    // everything first, unread replies could fill the socket buffers until server and client each
    // waited for the other. The views point into commands, which outlives the writer thanks to the
    // join below.
    std::thread writer([&] {
        for (std::size_t at = 0; at < commands.size(); at += 4096)
            client.send_all(std::string_view(commands).substr(at, 4096));
    });
    const std::string got = client.read(want.size(), 20s);
    writer.join();
    EXPECT_EQ(got.size(), want.size());
    // EXPECT_TRUE on the comparison keeps a failure from printing two strings of 200000
    // characters; the message gives the index of the first wrong reply instead.
    EXPECT_TRUE(got == want) << "first difference at reply "
                             << std::mismatch(got.begin(), got.end(), want.begin()).first -
                                    got.begin();
    EXPECT_TRUE(client.closed_by_server(5s));
    // Joining the server thread first makes it sound to read the engine's counter from here. The
    // count includes the kToShiftDr prefix and the final "Q".
    served.stop();
    EXPECT_EQ(served.engine.characters(), commands.size());
}

// Clients that come while one is served queue up, however many come at
// once: none is refused or kept out of the queue (a Unix socket's connect
// fails at once when the queue is full, a TCP handshake waits a second for
// the kernel to try again), and each is served in turn once the one before
// leaves. The XVC server has the same socket loop and the same queue.
TEST(BitbangServer, SixtyFourClientsAtOnceWaitTheirTurn) {
    constexpr std::size_t kClients = 64;
    const test::TempDir dir;
    struct Protocol {
        const char* name;
        std::string first;     // what the first client sends to be served
        std::string answer;    // what it gets back, once it is served
        std::string session;   // what each queued client sends
        std::string reply;     // and gets back in its turn
        bool quits_by_saying;  // 'Q' (remote_bitbang), else closing its end (XVC)
    };
    // remote_bitbang: eight cycles with TMS high (Test-Logic-Reset whatever
    // the state), then TDO read. XVC: the server's information.
    std::string reset_read;
    for (int i = 0; i < 8; ++i)
        reset_read += cycle(true);
    const std::string info = "xvcServer_v1.0:4096\n";
    const Protocol protocols[] = {
        {"remote_bitbang", "R", "1", reset_read + "RQ", "1", true},
        {"XVC", "getinfo:", info, "getinfo:", info, false},
    };
    for (const Protocol& p : protocols) {
        // Each protocol runs over TCP and over a Unix socket. The socket file is named after the
        // protocol, for example XVC.sock, so the two never share a path.
        for (const std::string& address :
             {std::string(":0"), "unix:" + dir / (std::string(p.name) + ".sock")}) {
            SCOPED_TRACE(std::string(p.name) + " on " + address);
            Chain chain(default_chain_config());
            RemoteBitbang bitbang(chain);
            XvcProtocol xvc(chain);
            std::FILE* messages = std::tmpfile();
            ASSERT_NE(messages, nullptr);
            std::optional<BitbangServer> bitbang_server;
            std::optional<XvcServer> xvc_server;
            // These hide which of the two server types is in use, so the rest of the loop body is
            // written once. The lambdas refer to the object inside the optional, which lives until
            // after the join.
            std::function<std::string()> bound;
            std::function<void()> run, stop;
            std::string error;
            const auto parsed = parse_serve_address(address, error);
            ASSERT_TRUE(parsed) << error;
            if (p.quits_by_saying) {
                BitbangServer& server = bitbang_server.emplace(bitbang, messages);
                ASSERT_TRUE(server.listen(*parsed, error)) << error;
                bound = [&server] { return server.bound_address(); };
                run = [&server] { server.run(); };
                stop = [&server] { server.request_stop(); };
            } else {
                XvcServer& server = xvc_server.emplace(xvc, messages);
                ASSERT_TRUE(server.listen(*parsed, error)) << error;
                bound = [&server] { return server.bound_address(); };
                run = [&server] { server.run(); };
                stop = [&server] { server.request_stop(); };
            }
            std::thread serving(run);
            {
                // The inner scope destroys the clients before stop() is called. From here to the
                // join the checks are EXPECT only: an ASSERT would return while the serving thread
                // is still joinable, and std::thread's destructor would then terminate the whole
                // test program.
                Client first(bound());
                EXPECT_TRUE(first.connected());
                first.send_all(p.first);
                // Having the answer proves that the server has accepted this client, so those that
                // connect from now on have to wait.
                EXPECT_EQ(first.read(p.answer.size(), 5s), p.answer);  // busy with it now
                std::vector<std::optional<Client>> waiting(kClients);
                bool queued = true;
                for (std::size_t k = 0; k < kClients && queued; ++k) {
                    // The limit of 500 ms is shorter than the kernel's one-second retry, so a
                    // handshake dropped by a full queue counts as a failure instead of passing
                    // late.
                    waiting[k].emplace(bound(), 500ms);
                    queued = waiting[k]->connected();
                    EXPECT_TRUE(queued) << "client " << k << " was not queued";
                    // The session is sent while the client is still waiting; the kernel holds the
                    // bytes until the server accepts the connection.
                    waiting[k]->send_all(p.session);
                    if (!p.quits_by_saying) waiting[k]->shut_write();
                }
                // After a failed connect the loop above stops early and the later slots stay
                // empty, so they must not be dereferenced here.
                if (queued) {
                    EXPECT_EQ(waiting.back()->read(1, 100ms), "") << "served while the first is";
                    if (p.quits_by_saying) {
                        first.send_all("Q");
                    } else {
                        first.shut_write();
                    }
                    EXPECT_TRUE(first.closed_by_server(5s));
                    // Checked in the order of connecting. Each session ends by itself, through its
                    // "Q" or the closed sending side, which lets the server move on to the next
                    // client.
                    for (std::size_t k = 0; k < kClients; ++k) {
                        EXPECT_EQ(waiting[k]->read(p.reply.size(), 10s), p.reply) << "client " << k;
                        EXPECT_TRUE(waiting[k]->closed_by_server(5s)) << "client " << k;
                    }
                }
            }
            stop();
            serving.join();
            if (p.quits_by_saying) {
                // The 2 stands for the first client's "R" and "Q"; the rest is one full session
                // for each queued client. A lost or repeated command byte would change the sum.
                EXPECT_EQ(bitbang.characters(), 2 + kClients * p.session.size());
            }
            std::fflush(messages);
            // Nothing has read or moved this stream, so position 0 means that nothing was written
            // to it.
            EXPECT_EQ(std::ftell(messages), 0L) << "messages about clients";
            std::fclose(messages);
        }
    }
}

TEST(BitbangServer, UnixSocket) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zok-bitbang-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "chain.sock").string();

    // A socket left behind by a server that was killed is taken over.
    {
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", path.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        // bind() creates the socket file and close() does not remove it, which leaves a file that
        // nobody listens on.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun), 0);
        close(fd);
        ASSERT_TRUE(std::filesystem::is_socket(path));
    }
    {
        // The end of this scope stops and destroys the server, which the check for the removed
        // socket file below relies on.
        Served served("unix:" + path);
        EXPECT_EQ(served.server.bound_address(), "unix:" + path);
        EXPECT_FALSE(served.server.reachable_from_outside());
        Client client("unix:" + path);
        ASSERT_TRUE(client.connected());
        client.send_all("RQ");
        EXPECT_EQ(client.read(1, 5s), "1");

        // A second server on the same live socket is refused.
        Chain chain(default_chain_config());
        RemoteBitbang engine(chain);
        BitbangServer second(engine, stderr);
        std::string error;
        EXPECT_FALSE(second.listen(*parse_serve_address("unix:" + path, error), error));
        EXPECT_EQ(error, path + ": another server listens on this socket");
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "the server removes its socket";

    // A file that is no socket is left alone.
    std::ofstream(path) << "not a socket";
    Chain chain(default_chain_config());
    RemoteBitbang engine(chain);
    BitbangServer server(engine, stderr);
    std::string error;
    EXPECT_FALSE(server.listen(*parse_serve_address("unix:" + path, error), error));
    EXPECT_EQ(error, path + ": exists and is not a socket");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    std::filesystem::remove_all(dir);
}

TEST(BitbangServer, Addresses) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        const char* port;
        const char* error = "";
    };
    // 65535 and 65536 lie on either side of the port limit, and the twenty-digit port is too large
    // even for 64 bits, so an overflow must not wrap round to a valid number.
    const Case cases[] = {
        {"3335", "127.0.0.1", "3335"},
        {":3335", "127.0.0.1", "3335"},
        {"localhost:0", "localhost", "0"},
        {"0.0.0.0:65535", "0.0.0.0", "65535"},
        {"[::1]:3335", "::1", "3335"},
        {"", nullptr, nullptr, "the port must be a number from 0 to 65535"},
        {"host:", nullptr, nullptr, "the port must be a number from 0 to 65535"},
        {"host:65536", nullptr, nullptr, "the port must be a number from 0 to 65535"},
        {"host:99999999999999999999", nullptr, nullptr,
         "the port must be a number from 0 to 65535"},
        {"host:-1", nullptr, nullptr, "the port must be a number from 0 to 65535"},
        {"host:http", nullptr, nullptr, "the port must be a number from 0 to 65535"},
        {"::1:3335", nullptr, nullptr, "write an IPv6 address as [ADDRESS]:PORT"},
        {"[::1]3335", nullptr, nullptr, "write an IPv6 address as [ADDRESS]:PORT"},
        {"[::1", nullptr, nullptr, "write an IPv6 address as [ADDRESS]:PORT"},
        {"unix:", nullptr, nullptr, "no socket path after unix:"},
        {"unix:/a/path/that/is/longer/than/any/socket/address/can/hold/because/the/kernel/"
         "keeps/only/one/hundred/and/eight/bytes",
         nullptr, nullptr, "the socket path is longer than 107 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto a = parse_serve_address(c.text, error);
        if (c.host == nullptr) {
            EXPECT_FALSE(a);
            EXPECT_EQ(error, c.error);
            // A refused address gives an empty optional, so the field checks below must be
            // skipped.
            continue;
        }
        ASSERT_TRUE(a) << error;
        EXPECT_FALSE(a->unix_socket);
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
    }
    std::string error;
    // A relative socket path is accepted and kept as written.
    const auto unix_address = parse_serve_address("unix:rel/chain.sock", error);
    ASSERT_TRUE(unix_address);
    EXPECT_TRUE(unix_address->unix_socket);
    EXPECT_EQ(unix_address->path, "rel/chain.sock");
}

// Only an address outside the loopback range is reachable from elsewhere;
// port 0 shows the port the system chose; a port in use is refused.
TEST(BitbangServer, BindsWhereAskedAndKnowsWhetherThatIsLoopback) {
    struct Case {
        const char* address;
        const char* bound_prefix;
        bool outside;
    };
    const Case cases[] = {
        {":0", "127.0.0.1:", false},
        {"127.0.0.2:0", "127.0.0.2:", false},
        {"0.0.0.0:0", "0.0.0.0:", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Chain chain(default_chain_config());
        RemoteBitbang engine(chain);
        BitbangServer server(engine, stderr);
        std::string error;
        ASSERT_TRUE(server.listen(*parse_serve_address(c.address, error), error)) << error;
        EXPECT_EQ(server.bound_address().rfind(c.bound_prefix, 0), 0u) << server.bound_address();
        EXPECT_NE(server.bound_address(), std::string(c.bound_prefix) + "0");
        EXPECT_EQ(server.reachable_from_outside(), c.outside);
    }

    // This server holds its port until the end of the test. Its bound address is itself a valid
    // address to parse, so the second server asks for exactly the same host and port.
    Served first;
    const std::string taken = first.server.bound_address();
    Chain chain(default_chain_config());
    RemoteBitbang engine(chain);
    BitbangServer second(engine, stderr);
    std::string error;
    EXPECT_FALSE(second.listen(*parse_serve_address(taken, error), error));
    EXPECT_EQ(error, taken + ": Address already in use");
}

}  // namespace
}  // namespace zok::sim

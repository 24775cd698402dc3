// SPDX-License-Identifier: Apache-2.0
// zok-remote plays a program file through zok-sim's remote_bitbang and XVC
// servers exactly as zok-sim plays it alone: the same standard output and
// error, the same exit code, and the same scans on the chain, for the
// examples, the design-tool SVF files through svf2zok and a generated
// corpus. And it ends with its own exit code and a message naming the
// server, never hanging, when a server drops the connection, answers
// garbage, too little or nothing, or takes too short vectors.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_server.h"
#include "program_generator.h"
#include "sim/serve_harness.h"
#include "support/background_process.h"
#include "support/svf_test_name.h"
#include "support/temp_dir.h"

namespace zok::test {
namespace {

using namespace std::chrono_literals;

struct Protocol {
    const char* serve_option;   // zok-sim's
    const char* marker;         // before the address zok-sim reports
    const char* client_option;  // zok-remote's
};
const Protocol kBitbang{"--serve", "remote_bitbang server on ", "--remote-bitbang"};
const Protocol kXvc{"--serve-xvc", "XVC server on ", "--xvc"};

struct Played {
    ProcessResult result;
    std::string scan_log;
};

std::vector<std::string> chain_args(const std::string& chain) {
    return chain.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--chain", chain};
}

Played alone(const std::string& chain, const std::vector<std::string>& zok_args,
             const TempDir& dir) {
    std::vector<std::string> args = chain_args(chain);
    args.insert(args.end(), {"--scan-log", dir / "alone.log", "--"});
    args.insert(args.end(), zok_args.begin(), zok_args.end());
    Played p;
    p.result = run_zok_sim(args, ZOK_BUILD_DIR);
    p.scan_log = read_text(dir / "alone.log");
    return p;
}

Played remote(const Protocol& protocol, const std::string& chain,
              const std::vector<std::string>& zok_args, const TempDir& dir) {
    const std::string log = dir / (std::string(protocol.client_option + 2) + ".log");
    std::vector<std::string> server_args = chain_args(chain);
    server_args.insert(server_args.end(), {"--scan-log", log, protocol.serve_option, ":0"});
    SimServer server = start_sim_server(server_args, protocol.marker);
    Played p;
    if (server.address.empty()) return p;
    std::vector<std::string> args = {protocol.client_option, server.address, "--"};
    args.insert(args.end(), zok_args.begin(), zok_args.end());
    BackgroundProcess client(ZOK_REMOTE_PATH, args, ZOK_BUILD_DIR);
    p.result = client.wait(60s);
    EXPECT_FALSE(client.timed_out()) << "zok-remote was stopped after a minute";
    // zok-remote's last exchange was answered, so the server has seen every
    // cycle before it is stopped.
    EXPECT_EQ(stop_sim_server(server, SIGTERM).exit_code, 0);
    p.scan_log = read_text(log);
    return p;
}

// The same run alone and through both servers.
void expect_same_everywhere(const std::string& chain, const std::vector<std::string>& zok_args) {
    const TempDir dir;
    const Played want = alone(chain, zok_args, dir);
    ASSERT_NE(want.result.exit_code, -1) << want.result.err;
    for (const Protocol* protocol : {&kBitbang, &kXvc}) {
        SCOPED_TRACE(protocol->client_option);
        const Played got = remote(*protocol, chain, zok_args, dir);
        EXPECT_EQ(got.result.exit_code, want.result.exit_code);
        EXPECT_EQ(got.result.out, want.result.out);
        EXPECT_EQ(got.result.err, want.result.err);
        // Compared whole, Run-Test/Idle runs included: the same cycles.
        EXPECT_EQ(got.scan_log, want.scan_log);
    }
}

TEST(ZokRemote, PlaysEveryExampleAsZokSimDoes) {
    for (const char* example : {"demo", "scratch", "repeat", "idcodes"}) {
        SCOPED_TRACE(example);
        expect_same_everywhere("", {std::string("examples/") + example + ".zok"});
    }
    // -t multiplies the waits; a chain of two devices where none is expected.
    expect_same_everywhere("", {"-t", "100", "examples/demo.zok", "examples/scratch.zok"});
    expect_same_everywhere(std::string(ZOK_SOURCE_DIR) + "/examples/two-devices.toml",
                           {"examples/scratch.zok"});
    const TempDir dir;
    for (const char* svf : {"idcode-check", "scratch-readback"}) {
        SCOPED_TRACE(svf);
        const std::string program = dir / (std::string(svf) + ".zok");
        const ProcessResult compiled =
            run_process(SVF2ZOK_PATH,
                        {std::string(ZOK_SOURCE_DIR) + "/examples/" + svf + ".svf", "-o", program});
        ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
        expect_same_everywhere("", {program});
    }
}

// The design-tool files in ../shared/fixtures/svf, each on the chain of its
// device. Their waits take real time through an adapter (some seconds for
// atmisp-atf1508), so each file is a test of its own.
struct DesignToolFile {
    const char* svf;
    const char* chain;  // in chains/ beside the files; empty: cpld-prep.toml
};

class DesignToolFiles : public ::testing::TestWithParam<DesignToolFile> {};

TEST_P(DesignToolFiles, PlayAsUnderZokSim) {
    const std::filesystem::path fixtures = std::filesystem::path(ZOK_SHARED_FIXTURES) / "svf";
    if (!std::filesystem::exists(fixtures)) GTEST_SKIP() << "no " << fixtures;
    const DesignToolFile& f = GetParam();
    const TempDir dir;
    const std::string program = dir / "file.zok";
    const ProcessResult compiled =
        run_process(SVF2ZOK_PATH, {(fixtures / f.svf).string(), "-o", program});
    ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
    expect_same_everywhere(
        *f.chain == '\0' ? ZOK_CPLD_PREP_CHAIN : (fixtures / "chains" / f.chain).string(),
        {program});
}

const DesignToolFile design_tool_files[] = {
    {"cpld-prep_erasecpld.svf", ""},
    {"cpld-prep_hardware.svf", ""},
    {"atmisp-atf1508.svf", "atf1508.toml"},
    {"quartus20-epm240.svf", "epm240.toml"},
};

INSTANTIATE_TEST_SUITE_P(Svf, DesignToolFiles, ::testing::ValuesIn(design_tool_files),
                         SvfTestName());

// Every scan kind, repeat blocks, try-loops and waits, in files made by the
// program generator. Waits are real time through an adapter, so files that
// wait long on the simulated board are left out of the set.
TEST(ZokRemote, PlaysGeneratedFilesAsZokSimDoes) {
    format::test::ProgramGenerator generator(3131);
    const TempDir dir;
    int played = 0;
    for (int i = 0; i < 400 && played < 16; ++i) {
        const format::Bytes bytes = generator.file();
        const std::string program = dir / ("gen" + std::to_string(i) + ".zok");
        std::ofstream(program, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        const ProcessResult timed = run_zok_sim({"--summary", program});
        const std::size_t at = timed.err.rfind("MSR accesses, ");
        ASSERT_NE(at, std::string::npos) << timed.err;
        if (std::stod(timed.err.substr(at + 14)) > 100.0) continue;
        SCOPED_TRACE("generated file " + std::to_string(i));
        expect_same_everywhere("", {program});
        ++played;
    }
    EXPECT_EQ(played, 16);
}

// A port nobody listens on.
std::string closed_port_address() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sin;
    ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &length);
    ::close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(sin.sin_port));
}

void answer_getinfo(int fd, const std::string& answer) {
    if (read_exactly(fd, 8) == "getinfo:") write_all(fd, answer);
}

// Up to the first shift: of a session, whose cycle count it gives.
std::uint32_t xvc_until_shift(int fd) {
    answer_getinfo(fd, "xvcServer_v1.0:2048\n");
    std::string settck = read_exactly(fd, 11);
    write_all(fd, settck.substr(7));
    const std::string head = read_exactly(fd, 10);
    if (head.size() < 10) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(head.data()) + 6;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void bitbang_until_read(int fd) {
    for (std::string got; (got = read_exactly(fd, 1)).size() == 1 && got != "R";) {
    }
}

TEST(ZokRemote, StopsWithAMessageWhenTheAdapterFails) {
    struct Case {
        const char* what;
        const Protocol* protocol;
        std::function<void(int)> serve;  // none: nobody listens
        std::string message;             // after "zok-remote: SERVER at ADDRESS: "
    };
    const Case cases[] = {
        {"getinfo: answered with garbage", &kXvc,
         [](int fd) { answer_getinfo(fd, "hello world\n"); },
         "answered getinfo: with \"hello world\\x0A\", not xvcServer_v1.x:N"},
        {"getinfo: without a length", &kXvc,
         [](int fd) { answer_getinfo(fd, "xvcServer_v1.0:\n"); },
         "answered getinfo: with \"xvcServer_v1.0:\\x0A\": no vector length after the colon"},
        {"more than the answer to getinfo:", &kXvc,
         [](int fd) {
             answer_getinfo(fd, "xvcServer_v1.0:2048\nXY");
             read_until_closed(fd);
         },
         "sent 2 bytes beyond the answer to getinfo:"},
        {"more than a TDO vector", &kXvc,
         [](int fd) {
             const std::uint32_t cycles = xvc_until_shift(fd);
             read_exactly(fd, 2 * ((cycles + 7) / 8));
             write_all(fd, std::string((cycles + 7) / 8 + 1, '\0'));
             read_until_closed(fd);
         },
         "sent 1 byte beyond the TDO vector of a shift:"},
        {"vectors too short", &kXvc, [](int fd) { answer_getinfo(fd, "xvcServer_v1.0:1\n"); },
         "takes vectors of 1 bytes (getinfo:); zok-remote needs 2 at least, a byte of TMS and "
         "one of TDI"},
        {"getinfo: never answered", &kXvc, [](int fd) { read_until_closed(fd); },
         "no answer within 300 ms while reading the answer to getinfo: (0 of 1 bytes came)"},
        {"closed at a shift:", &kXvc,
         [](int fd) {
             const std::uint32_t cycles = xvc_until_shift(fd);
             read_exactly(fd, 2 * ((cycles + 7) / 8));
         },
         "closed the connection while reading the TDO vector of a shift: (0 of "},
        {"a short TDO vector", &kXvc,
         [](int fd) {
             const std::uint32_t cycles = xvc_until_shift(fd);
             read_exactly(fd, 2 * ((cycles + 7) / 8));
             write_all(fd, std::string((cycles + 7) / 8 - 1, '\0'));
         },
         "closed the connection while reading the TDO vector of a shift: ("},
        {"settck: never answered", &kXvc,
         [](int fd) {
             answer_getinfo(fd, "xvcServer_v1.0:2048\n");
             read_until_closed(fd);
         },
         "no answer within 300 ms while reading the answer to settck: (0 of 4 bytes came)"},
        {"nobody listens", &kXvc, nullptr, "cannot connect: Connection refused"},
        {"R answered with garbage", &kBitbang,
         [](int fd) {
             bitbang_until_read(fd);
             write_all(fd, "X");
             read_until_closed(fd);
         },
         "answered 0x58 'X' to R, not '0' or '1'"},
        {"more replies than R", &kBitbang,
         [](int fd) {
             // The whole first exchange, then a reply to each R and one more.
             std::size_t reads = 0;
             for (std::string got; (got = read_exactly(fd, 1)).size() == 1;) {
                 if (got == "R") ++reads;
                 pollfd p{fd, POLLIN, 0};
                 if (reads > 0 && ::poll(&p, 1, 200) == 0) break;
             }
             write_all(fd, std::string(reads + 1, '0'));
             read_until_closed(fd);
         },
         "sent 1 byte beyond one reply to each R"},
        {"R never answered", &kBitbang, [](int fd) { read_until_closed(fd); },
         "no answer within 300 ms while reading TDO ('R') (0 of "},
        {"closed before R", &kBitbang,
         [](int fd) {
             bitbang_until_read(fd);
             ::shutdown(fd, SHUT_WR);
             read_until_closed(fd);
         },
         "closed the connection while reading TDO ('R') (0 of "},
        {"nobody listens", &kBitbang, nullptr, "cannot connect: Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.protocol->client_option) + ": " + c.what);
        std::unique_ptr<FakeServer> server;
        std::string address = closed_port_address();
        if (c.serve) {
            server = std::make_unique<FakeServer>(c.serve);
            address = server->address();
        }
        BackgroundProcess client(
            ZOK_REMOTE_PATH,
            {c.protocol->client_option, address, "--timeout", "300", "examples/scratch.zok"},
            ZOK_BUILD_DIR);
        const ProcessResult r = client.wait(20s);
        EXPECT_FALSE(client.timed_out());
        EXPECT_EQ(r.exit_code, 3);
        const std::string server_name = c.protocol == &kXvc ? "XVC" : "remote_bitbang";
        EXPECT_NE(
            r.err.find("zok-remote: " + server_name + " server at " + address + ": " + c.message),
            std::string::npos)
            << r.err;
        // No verdict: the run did not end.
        EXPECT_EQ(r.out.find("PASS"), std::string::npos) << r.out;
    }
}

// An XVC server that takes every message, answers TDO 0, and notes the
// periods settck: asks for and the cycles of each shift:.
struct XvcRecorder {
    std::vector<std::uint32_t> periods;
    std::uint64_t cycles = 0;

    void serve(int fd) {
        answer_getinfo(fd, "xvcServer_v1.0:2048\n");
        for (;;) {
            const std::string head = read_exactly(fd, 6);
            if (head == "settck") {
                const std::string rest = read_exactly(fd, 5);
                if (rest.size() < 5) return;
                const auto* p = reinterpret_cast<const unsigned char*>(rest.data()) + 1;
                periods.push_back(p[0] | p[1] << 8 | p[2] << 16 |
                                  static_cast<std::uint32_t>(p[3]) << 24);
                write_all(fd, rest.substr(1));
            } else if (head == "shift:") {
                const std::string count = read_exactly(fd, 4);
                if (count.size() < 4) return;
                const auto* p = reinterpret_cast<const unsigned char*>(count.data());
                const std::uint32_t n =
                    p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
                cycles += n;
                read_exactly(fd, 2 * ((n + 7) / 8));
                write_all(fd, std::string((n + 7) / 8, '\0'));
            } else {
                return;
            }
        }
    }
};

TEST(ZokRemote, SendsEachFrequencyAsSettck) {
    const TempDir dir;
    const std::string source = dir.write("rates.zasm",
                                         "integrity computed\ntag \"____12.1\"\n"
                                         "body uncompressed\n"
                                         "frequency 100000\nstate idle\nclocks 10\n"
                                         "frequency 2000000\nclocks 10\nendfile\n");
    const ProcessResult assembled = run_process(ZOKASM_PATH, {source, "-o", dir / "rates.zok"});
    ASSERT_EQ(assembled.exit_code, 0) << assembled.err;
    XvcRecorder recorder;
    {
        FakeServer server([&recorder](int fd) { recorder.serve(fd); });
        const ProcessResult r =
            run_process(ZOK_REMOTE_PATH, {"--xvc", server.address(), dir / "rates.zok"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    // The reset at 1 MHz (the default), the walk and clocks at 100 kHz,
    // then 500 ns for 2 MHz up to the reset after the file.
    EXPECT_EQ(recorder.periods, (std::vector<std::uint32_t>{1000, 10000, 500}));
    const ProcessResult alone = run_zok_sim({"--summary", dir / "rates.zok"});
    EXPECT_NE(alone.err.find("zok-sim: " + std::to_string(recorder.cycles) + " TCK cycles"),
              std::string::npos)
        << alone.err;
}

TEST(ZokRemote, RefusesAnUnusableCommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"examples/scratch.zok"},
         "zok-remote: give the adapter: --xvc ADDRESS or --remote-bitbang ADDRESS (see "
         "zok-remote --help)\n"},
        {{"--xvc", ":1", "--remote-bitbang", ":2", "examples/scratch.zok"},
         "zok-remote: --xvc excludes --remote-bitbang"},
        {{"--xvc", "", "examples/scratch.zok"}, "zok-remote: --xvc: the value is empty"},
        {{"--xvc", ":1", "--timeout", "0", "examples/scratch.zok"}, "zok-remote: --timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProcessResult r = run_process(ZOK_REMOTE_PATH, c.args, ZOK_BUILD_DIR);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    }
}

}  // namespace
}  // namespace zok::test

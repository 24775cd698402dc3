// SPDX-License-Identifier: Apache-2.0
// zok_remote_commands: zok-remote through zok-sim's remote_bitbang and XVC
// servers on loopback, timed as commands against zok-sim alone on the same
// program file: compared bits (each one a TDO sample the player waits for)
// and uncompared bits (batched) per second, and each as a ratio to zok-sim
// alone, measured in one run. The servers run for the whole benchmark; each
// client is a fresh process.
//
//   zok_remote_commands [--repetitions=N] [ZOK_SIM ZOK_REMOTE]
//
// Prints the table of figures (no targets: the figures say what a network
// adapter costs); exit code 1 when a run fails.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.h"
#include "child_process.h"

namespace {

using zok::bench::Bytes;
using zok::bench::Child;
using zok::bench::ChildResult;
using zok::bench::median;
using zok::bench::player_passed;
using zok::bench::run_child;

constexpr unsigned COMPARED_BITS = 65535;
constexpr unsigned COMPARED_SCANS = 16;
constexpr unsigned UNCOMPARED_BITS = 65535;
constexpr unsigned UNCOMPARED_SCANS = 16;

// SDRs on the default chain, ENDDR IDLE, TDI zeros; with `compared` a TDO
// of the three IDCODEs then zeros, all of it checked but the IDCODEs' bits,
// which the mask leaves out: every bit is sampled.
Bytes sdr_file(unsigned bits, unsigned scans, bool compared) {
    namespace t = zok::test;
    const Bytes tdi((bits + 7) / 8, 0x00);
    Bytes tdo = tdi;
    const Bytes idcodes = t::lsb_first(0x2B3C4D5F3C4D5E6Full, 64);
    std::copy(idcodes.begin(), idcodes.end(), tdo.begin());
    const Bytes cpld = t::lsb_first(0x1A2B3C4D, 32);
    std::copy(cpld.begin(), cpld.end(), tdo.begin() + 8);
    Bytes mask(tdi.size(), 0xFF);
    std::fill(mask.begin(), mask.begin() + 12, 0x00);
    Bytes body = t::cat({{0xF2, 0x02, 0x01, 0x19}, t::number(bits)});
    for (unsigned k = 0; k < scans; ++k) {
        t::append(body, t::cat({{0x12}, t::number(bits), {0x13}, tdi}));
        if (compared) t::append(body, t::cat({{0x14}, tdo, {0x15}, mask}));
        body.push_back(0x70);
    }
    body.push_back(0x7F);
    return t::sealed_file(body);
}

struct Server {
    std::unique_ptr<Child> child;
    std::string address;
};

Server start_server(const std::string& sim, const char* option, const std::string& marker) {
    Server s;
    s.child = std::make_unique<Child>(std::vector<std::string>{sim, option, ":0"});
    if (!s.child->wait_for_err(marker, std::chrono::seconds(10))) return s;
    const std::string& err = s.child->err_head();
    const std::size_t at = err.find(marker) + marker.size();
    s.address = err.substr(at, err.find('\n', at) - at);
    return s;
}

struct Row {
    std::vector<double> alone_s;
    std::vector<double> remote_s;
};

}  // namespace

int main(int argc, char** argv) {
    const auto [repetitions, paths] = zok::bench::command_args(argc, argv);
    if (repetitions < 1 || (paths.size() != 0 && paths.size() != 2)) {
        std::fprintf(stderr, "usage: zok_remote_commands [--repetitions=N] [ZOK_SIM ZOK_REMOTE]\n");
        return 1;
    }
    const std::string sim = paths.empty() ? ZOK_SIM_PATH : paths[0];
    const std::string remote = paths.empty() ? ZOK_REMOTE_PATH : paths[1];
    const std::string compared = zok::bench::write_program_file(
        "compared.zok", sdr_file(COMPARED_BITS, COMPARED_SCANS, true));
    const std::string uncompared = zok::bench::write_program_file(
        "uncompared.zok", sdr_file(UNCOMPARED_BITS, UNCOMPARED_SCANS, false));
    if (compared.empty() || uncompared.empty()) {
        std::fprintf(stderr, "zok_remote_commands: cannot write the program files\n");
        return 1;
    }
    struct Protocol {
        const char* name;
        const char* serve;
        const char* marker;
        const char* client;
    };
    const Protocol protocols[] = {
        {"remote_bitbang", "--serve", "remote_bitbang server on ", "--remote-bitbang"},
        {"XVC", "--serve-xvc", "XVC server on ", "--xvc"},
    };
    struct File {
        const char* what;
        const std::string* path;
        double bits;
    };
    const File files[] = {
        {"compared", &compared, double{COMPARED_BITS} * COMPARED_SCANS},
        {"uncompared", &uncompared, double{UNCOMPARED_BITS} * UNCOMPARED_SCANS},
    };

    std::printf(
        "zok_remote_commands: zok-remote on loopback against zok-sim alone, medians of %d "
        "runs\n\n",
        repetitions);
    std::printf("| figure | measured | target | met |\n|---|---|---|---|\n");
    for (const Protocol& p : protocols) {
        Server server = start_server(sim, p.serve, p.marker);
        if (server.address.empty()) {
            std::fprintf(stderr, "zok_remote_commands: zok-sim %s did not start\n", p.serve);
            return 1;
        }
        for (const File& f : files) {
            Row row;
            for (int i = 0; i < repetitions; ++i) {
                const ChildResult alone = run_child({sim, *f.path});
                const ChildResult through = run_child({remote, p.client, server.address, *f.path});
                if (!player_passed(alone) || !player_passed(through)) {
                    const ChildResult& bad = player_passed(alone) ? through : alone;
                    std::fprintf(stderr,
                                 "zok_remote_commands: a run did not pass (exit code %d)\n%s\n",
                                 bad.status, bad.err_head.c_str());
                    return 1;
                }
                row.alone_s.push_back(alone.wall_s);
                row.remote_s.push_back(through.wall_s);
            }
            const double alone_rate = f.bits / median(row.alone_s);
            const double remote_rate = f.bits / median(row.remote_s);
            std::printf(
                "| zok-remote --%s / zok-sim alone, %s bits per second (%.0f bits) | %.4f "
                "(%.3g against %.3g bit/s) | | |\n",
                p.client + 2, f.what, f.bits, remote_rate / alone_rate, remote_rate, alone_rate);
        }
        server.child->finish(SIGTERM);
    }
    return 0;
}

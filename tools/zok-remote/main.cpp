// SPDX-License-Identifier: Apache-2.0
// zok-remote: the player through a remote JTAG adapter, an XVC 1.0 server or
// a remote_bitbang server, in front of a real cable or a simulated chain.
// Its options come first; every argument after them goes unchanged to the
// same front end as zok and zok-sim.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "adapters.h"
#include "common/cli.h"
#include "common/player_front.h"
#include "remote_platform.h"
#include "sim/sim_board.h"

namespace {

// Runs the player on a simulated board whose JTAG lines lead to a remote adapter. The command line
// is split into this tool's options and the player's arguments, and the options select one of two
// protocols. The adapter is made first, then the board on top of it, and both are installed as the
// platform before the player starts. After the run the adapter is finished, the platform is taken
// down and the adapter's counters can be printed.
struct RemoteOptions {
    std::string xvc;
    std::string bitbang;
    unsigned timeout_ms = 10000;
    bool summary = false;
    bool progress = false;
    bool no_progress = false;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Runs zok program files through a remote JTAG adapter (XVC or remote_bitbang).",
                 "zok-remote"};
    zok::tools::configure(
        app,
        "zok-remote (--xvc | --remote-bitbang) ADDRESS [OPTIONS] [--] [-t PERCENT] FILE.zok...");
    RemoteOptions options;
    const CLI::Validator& non_empty = zok::tools::non_empty();
    auto* xvc = app.add_option("--xvc", options.xvc,
                               "Drive the chain through the XVC 1.0 server at HOST:PORT, "
                               "[IPV6]:PORT or unix:PATH")
                    ->check(non_empty)
                    ->type_name("ADDRESS");
    app.add_option("--remote-bitbang", options.bitbang,
                   "Drive the chain through the remote_bitbang server at HOST:PORT, "
                   "[IPV6]:PORT, unix:PATH or a socket path with a '/'")
        ->check(non_empty)
        ->type_name("ADDRESS")
        ->excludes(xvc);
    // The range keeps out 0, at which a wait would give up at once, and its upper end, one hour,
    // fits the int that poll() takes.
    app.add_option("--timeout", options.timeout_ms,
                   "Give up when the adapter has not answered for MS milliseconds (default "
                   "10000)")
        ->check(CLI::Range(1u, 3600000u))
        ->type_name("MS");
    app.add_flag("--summary", options.summary,
                 "Print TCK cycles, round trips, lookaheads (forked copies that found the "
                 "cycles of compared scans), bytes sent and the time of the run on standard "
                 "error after the run");
    // Replaces the CLI11 default of "-h,--help", so "-h" is not an option of this tool.
    app.set_help_flag("--help", "Print this help and exit");
    zok::tools::add_progress_flags(app, options.progress, options.no_progress);
    // Lists the options that take a value, so that in "--timeout 500 a.zok" the 500 is not
    // mistaken for a program file. A new option with a value belongs here too.
    const zok::tools::PlayerCommandLine line = zok::tools::split_player_command_line(
        argc, argv, {"--xvc", "--remote-bitbang", "--timeout"});
    if (const auto code = zok::tools::parse(app, line.tool_args)) return *code;
    // Both addresses at once are refused by excludes() during parsing, and neither is caught here.
    // Past this point one is set, so an empty `xvc` below means remote_bitbang.
    if (options.xvc.empty() && options.bitbang.empty()) {
        std::fprintf(stderr,
                     "zok-remote: give the adapter: --xvc ADDRESS or --remote-bitbang ADDRESS "
                     "(see zok-remote --help)\n");
        return zok::tools::EXIT_USAGE;
    }

    // Taken before the adapter is made and compared after finish(), so the summary's time covers
    // both as well as the run.
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::milliseconds timeout(options.timeout_ms);
    std::unique_ptr<zok::remote::RemoteAdapter> adapter =
        options.xvc.empty() ? zok::remote::make_bitbang_adapter(options.bitbang, timeout)
                            : zok::remote::make_xvc_adapter(options.xvc, timeout);
    // The board's defaults: the GPIO block where the player finds it, and a
    // PLL register that gives 500 MHz, at which the cycle counter counts.
    const zok::sim::BoardConfig config;
    // The board gets a plain pointer to the adapter. The adapter is declared first and so
    // destroyed last, which keeps that pointer valid for the board's whole life.
    zok::sim::SimBoard board(config, adapter.get());
    // Must come before run_player(): until then platform_open() reports that no board is
    // installed, and a register or port access aborts.
    zok::remote::install(board, *adapter, board.core_mhz());
    zok::progress_set_mode(
        zok::tools::player_progress_mode(options.progress, options.no_progress, false));
    // Gets the whole command line, with the index at which the player's own arguments begin.
    const int code = zok::tools::run_player(argc, argv, line.first_file);
    // Comes while board and adapter are still installed, and before the counters are read, so the
    // summary includes any traffic it causes.
    adapter->finish();
    // Clears the platform's pointers to two objects that are destroyed when main returns.
    zok::remote::uninstall();
    // A run that an adapter failure ends prints no summary: adapter_failed() leaves the process
    // with EXIT_ADAPTER and control does not come back here.
    if (options.summary) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        const zok::remote::Connection& c = adapter->connection();
        std::fprintf(stderr,
                     "zok-remote: %llu TCK cycles, %llu round trips, %llu lookaheads, %llu bytes "
                     "sent, %.3f ms (%s)\n",
                     static_cast<unsigned long long>(adapter->tck_cycles()),
                     static_cast<unsigned long long>(c.round_trips()),
                     static_cast<unsigned long long>(adapter->lookaheads()),
                     static_cast<unsigned long long>(c.bytes_sent()), ms, c.label().c_str());
    }
    return code;
}

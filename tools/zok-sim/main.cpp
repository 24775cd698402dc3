// zok-sim: the player on the simulated board. Sim options come first; every
// argument after them goes unchanged to the same front end as zok. With
// --serve it runs no program file: the chain is driven by a remote_bitbang
// client instead.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/run_driver.h"
#include "sim/bitbang_server.h"
#include "sim/chain/chain.h"
#include "sim/remote_bitbang.h"
#include "sim/sim_board.h"

namespace {

constexpr int EXIT_SIM_USAGE = 2;

struct SimOptions {
    std::string chain_path;
    std::string trace_path;
    std::string scan_log_path;
    std::string serve;
    bool summary = false;
    bool describe = false;
};

void print_summary(const zok::sim::SimBoard& board) {
    const auto& c = board.counters();
    std::fprintf(stderr,
                 "zok-sim: %llu TCK cycles, %llu port accesses, %llu MSR accesses, "
                 "%.3f ms target time\n",
                 static_cast<unsigned long long>(c.tck_cycles),
                 static_cast<unsigned long long>(c.port_accesses),
                 static_cast<unsigned long long>(c.msr_accesses), board.target_time_ms());
}

void print_summary(const zok::sim::RemoteBitbang& engine) {
    std::fprintf(stderr,
                 "zok-sim: %llu TCK cycles, %llu protocol characters, %llu clients, "
                 "%.3f ms target time\n",
                 static_cast<unsigned long long>(engine.tck_cycles()),
                 static_cast<unsigned long long>(engine.characters()),
                 static_cast<unsigned long long>(engine.sessions()), engine.target_time_ms());
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr && f != stderr) std::fclose(f);
    }
};

void write_scan_log(std::FILE* scan_log, const zok::sim::Chain& chain) {
    if (scan_log == nullptr) return;
    for (const auto& record : chain.scan_log()) {
        std::fprintf(scan_log, "%s\n", zok::sim::format_scan_record(record).c_str());
    }
    if (scan_log != stderr) std::fclose(scan_log);
}

zok::sim::BitbangServer* g_server = nullptr;

extern "C" void stop_serving(int) {
    if (g_server != nullptr) g_server->request_stop();
}

// The chain driven by remote_bitbang clients until SIGINT or SIGTERM; then
// the scan log and the summary, as after a run of program files.
int serve(const SimOptions& options, const zok::sim::ServeAddress& address, zok::sim::Chain& chain,
          std::FILE* scan_log) {
    zok::sim::RemoteBitbang engine(chain);
    zok::sim::BitbangServer server(engine, stderr);
    std::string error;
    if (!server.listen(address, error)) {
        std::fprintf(stderr, "zok-sim: --serve: %s\n", error.c_str());
        if (scan_log != nullptr && scan_log != stderr) std::fclose(scan_log);
        return EXIT_SIM_USAGE;
    }
    if (server.reachable_from_outside()) {
        std::fprintf(stderr,
                     "zok-sim: warning: %s is not a loopback address: anyone who can reach "
                     "this port can drive the chain\n",
                     server.bound_address().c_str());
    }
    std::fprintf(stderr, "zok-sim: remote_bitbang server on %s\n", server.bound_address().c_str());
    std::fflush(stderr);

    g_server = &server;
    struct sigaction action {};
    action.sa_handler = stop_serving;
    sigemptyset(&action.sa_mask);
    struct sigaction old_int {};
    struct sigaction old_term {};
    sigaction(SIGINT, &action, &old_int);
    sigaction(SIGTERM, &action, &old_term);
    server.run();
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    g_server = nullptr;

    write_scan_log(scan_log, chain);
    if (options.summary) print_summary(engine);
    return 0;
}

// --describe runs nothing, so an option about a run, or a program file, is
// a mistake: the name of the first one given, or nullptr.
const char* run_given_with_describe(const SimOptions& options, bool program_files) {
    if (!options.serve.empty()) return "--serve";
    if (!options.trace_path.empty()) return "--trace";
    if (!options.scan_log_path.empty()) return "--scan-log";
    if (options.summary) return "--summary";
    return program_files ? "a program file" : nullptr;
}

// The chain as a chain file on standard output, for a user checking a board
// description.
int describe(const zok::sim::ChainConfig& config) {
    const std::string text = zok::sim::format_chain_file(config);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "zok-sim: --describe: cannot write standard output\n");
        return EXIT_SIM_USAGE;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Runs zok program files on the simulated board.\n"
        "Usage: zok-sim [SIM OPTIONS] [--] [-t PERCENT] FILE.zok...",
        "zok-sim"};
    SimOptions options;
    app.add_option("--chain", options.chain_path,
                   "Chain and board description (TOML); without it the built-in default "
                   "chain of three devices")
        ->type_name("FILE");
    app.add_option("--scan-log", options.scan_log_path,
                   "After the run, write every completed IR and DR scan of each device and "
                   "the Run-Test/Idle clocks between them to FILE ('-' for standard error)")
        ->type_name("FILE");
    app.add_option("--trace", options.trace_path,
                   "Write one line per MSR and port access to FILE ('-' for standard error)")
        ->type_name("FILE");
    app.add_flag("--summary", options.summary,
                 "Print TCK cycles, port and MSR accesses and simulated target time on "
                 "standard error after the run (with --serve: TCK cycles, protocol "
                 "characters, clients and simulated time, when the server stops)");
    app.add_option("--serve", options.serve,
                   "Run no program file: serve the chain to one remote_bitbang client at a "
                   "time (OpenOCD's adapter driver remote_bitbang) on HOST:PORT (without "
                   "HOST the loopback address; port 0 picks a free one) or unix:PATH, until "
                   "SIGINT or SIGTERM")
        ->type_name("ADDRESS");
    app.add_flag("--describe", options.describe,
                 "Run nothing: print the chain as it was resolved, as a chain file with "
                 "nothing left implicit, on standard output");
    // Only long options are zok-sim's: "-h" is the player's first argument.
    app.set_help_flag("--help", "Print this help and exit");
    app.set_version_flag("--version", std::string("zok-sim ") + zok::ZOK_VERSION);
    // Sim options are the leading arguments that start with "--"; the first
    // other argument, or a "--", begins the zok arguments. So "-t 100" is
    // never taken for a sim option, and a misspelt sim option is refused
    // instead of being run as a file name.
    int first_zok = 1;
    while (first_zok < argc) {
        const std::string arg = argv[first_zok];
        if (arg == "--") break;
        if (arg.rfind("--", 0) != 0) break;
        ++first_zok;
        const bool takes_value =
            arg == "--trace" || arg == "--chain" || arg == "--scan-log" || arg == "--serve";
        if (takes_value && first_zok < argc) ++first_zok;
    }
    std::vector<std::string> sim_args;
    for (int i = first_zok - 1; i >= 1; --i)
        sim_args.emplace_back(argv[i]);
    try {
        app.parse(sim_args);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "zok-sim: %s\n", e.what());
        return EXIT_SIM_USAGE;
    }

    // The first program file, when there is one (after a "--", if given).
    const int first_file =
        first_zok + (first_zok < argc && std::string(argv[first_zok]) == "--" ? 1 : 0);
    std::optional<zok::sim::ServeAddress> serve_address;
    if (app.count("--serve") > 0) {
        std::string error;
        serve_address = zok::sim::parse_serve_address(options.serve, error);
        if (!serve_address) {
            std::fprintf(stderr, "zok-sim: --serve: %s: %s\n", options.serve.c_str(),
                         error.c_str());
            return EXIT_SIM_USAGE;
        }
        // A client drives the lines itself: there are no port accesses to
        // trace and no program file to run.
        if (!options.trace_path.empty()) {
            std::fprintf(stderr, "zok-sim: --serve: --trace has no port accesses to show\n");
            return EXIT_SIM_USAGE;
        }
        if (first_file < argc) {
            std::fprintf(stderr, "zok-sim: --serve: runs no program file, yet %s was given\n",
                         argv[first_file]);
            return EXIT_SIM_USAGE;
        }
    }

    if (options.describe) {
        if (const char* given = run_given_with_describe(options, first_file < argc)) {
            std::fprintf(stderr, "zok-sim: --describe: runs nothing, yet %s was given\n", given);
            return EXIT_SIM_USAGE;
        }
    }

    std::unique_ptr<std::FILE, FileCloser> trace;
    if (!options.trace_path.empty()) {
        if (options.trace_path == "-") {
            trace.reset(stderr);
        } else {
            trace.reset(std::fopen(options.trace_path.c_str(), "w"));
            if (!trace) {
                std::fprintf(stderr, "zok-sim: --trace: cannot write %s\n",
                             options.trace_path.c_str());
                return EXIT_SIM_USAGE;
            }
            static char trace_buffer[1 << 20];
            std::setvbuf(trace.get(), trace_buffer, _IOFBF, sizeof trace_buffer);
        }
    }

    zok::sim::ChainConfig config = zok::sim::default_chain_config();
    if (!options.chain_path.empty()) {
        std::string error;
        auto parsed = zok::sim::parse_chain_file(options.chain_path, error);
        if (!parsed) {
            std::fprintf(stderr, "zok-sim: --chain: %s\n", error.c_str());
            return EXIT_SIM_USAGE;
        }
        config = std::move(*parsed);
    }
    if (options.describe) return describe(config);
    std::FILE* scan_log = nullptr;
    if (!options.scan_log_path.empty()) {
        scan_log =
            options.scan_log_path == "-" ? stderr : std::fopen(options.scan_log_path.c_str(), "w");
        if (scan_log == nullptr) {
            std::fprintf(stderr, "zok-sim: --scan-log: cannot write %s\n",
                         options.scan_log_path.c_str());
            return EXIT_SIM_USAGE;
        }
    }

    zok::sim::Chain chain(config);
    chain.enable_scan_log(scan_log != nullptr);
    if (serve_address) return serve(options, *serve_address, chain, scan_log);

    zok::sim::SimBoard board(config.board, &chain);
    board.set_trace(trace.get());
    zok::sim::install_board(&board);

    std::vector<char*> zok_argv;
    zok_argv.push_back(argv[0]);
    for (int i = first_file; i < argc; ++i)
        zok_argv.push_back(argv[i]);
    zok_argv.push_back(nullptr);
    const int code = zok::zok_main(static_cast<int>(zok_argv.size() - 1), zok_argv.data());

    std::fflush(stdout);
    if (trace) std::fflush(trace.get());
    write_scan_log(scan_log, chain);
    if (options.summary) print_summary(board);
    zok::sim::install_board(nullptr);
    return code;
}

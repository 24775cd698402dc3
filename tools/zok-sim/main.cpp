// SPDX-License-Identifier: Apache-2.0
// zok-sim: the player on the simulated board. Sim options come first; every
// argument after them goes unchanged to the same front end as zok. With
// --serve or --serve-xvc it runs no program file: the chain is driven by a
// remote_bitbang or an XVC client instead.

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/gpio.h"
#include "common/cli.h"
#include "common/output_file.h"
#include "common/player_front.h"
#include "common/signal_cleanup.h"
#include "frontend/run_driver.h"
#include "frontend/run_report.h"
#include "sim/bitbang_server.h"
#include "sim/chain/chain.h"
#include "sim/chain/text_file.h"
#include "sim/remote_bitbang.h"
#include "sim/sim_board.h"
#include "sim/vcd.h"
#include "sim/xvc_server.h"

namespace {

constexpr int EXIT_SIM_USAGE = zok::tools::EXIT_USAGE;

struct SimOptions {
    std::string chain_path;
    std::string trace_path;
    std::string scan_log_path;
    std::string vcd_path;
    std::string serve;
    std::string serve_xvc;
    bool summary = false;
    bool describe = false;
    bool progress = false;
    bool no_progress = false;
    bool fast_pins = false;
    zok::tools::Verbosity verbosity = zok::tools::Verbosity::normal;
    bool quiet() const { return verbosity == zok::tools::Verbosity::quiet; }
    bool verbose() const { return verbosity == zok::tools::Verbosity::verbose; }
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

// The scan log: records written one by one as the chain completes them,
// through the output file's descriptor.
struct ScanLog {
    zok::tools::OutputFile output;
    std::unique_ptr<zok::sim::ScanLogFile> records;
};

zok::sim::ScanLogFile* g_scan_log = nullptr;

// A run stopped by a signal keeps the records completed so far: they are
// written out before the log is put in place.
void write_out_scan_log() {
    if (g_scan_log != nullptr) g_scan_log->write_out_from_signal_handler();
}

// The logs are kept after a failed run too: that is when they are read.
// A log that cannot be written turns a passing run into exit code 2; one
// whose records could not all be written is not put in place.
// `trace_errno`: the first failed write of the trace's lines, or 0.
int commit_logs(int code, zok::tools::OutputFile& trace, int trace_errno, ScanLog& scan_log,
                zok::sim::Chain& chain, zok::tools::OutputFile& vcd) {
    const auto failed = [&code](const char* option, const std::string& error) {
        std::fprintf(stderr, "zok-sim: %s: %s\n", option, error.c_str());
        if (code == 0 || code == 1) code = EXIT_SIM_USAGE;
    };
    std::string error;
    if (trace_errno != 0) {
        trace.discard();
        failed("--trace", std::string("cannot write ")
                              .append(trace.name())
                              .append(": ")
                              .append(std::strerror(trace_errno)));
    } else if (!trace.commit(error)) {
        failed("--trace", error);
    }
    if (scan_log.records) {
        // The Run-Test/Idle run under way is the last record.
        chain.set_scan_log(nullptr);
        g_scan_log = nullptr;
        if (!scan_log.records->finish(error)) {
            scan_log.output.discard();
            failed("--scan-log", error);
        }
    }
    if (!scan_log.output.commit(error)) failed("--scan-log", error);
    if (!vcd.commit(error)) failed("--vcd", error);
    return code;
}

// The waveform of the run, when --vcd asked for one, in nanoseconds.
std::unique_ptr<zok::sim::VcdWriter> start_vcd(zok::tools::OutputFile& vcd,
                                               const zok::sim::Chain& chain) {
    if (!vcd.is_open()) return nullptr;
    return std::make_unique<zok::sim::VcdWriter>(vcd.stream(), chain, "1 ns",
                                                 std::string("zok-sim ") + zok::ZOK_VERSION);
}

void print_summary(const zok::sim::XvcProtocol& engine) {
    std::fprintf(stderr,
                 "zok-sim: %llu TCK cycles, %llu shift messages, %llu clients, "
                 "%.3f ms target time\n",
                 static_cast<unsigned long long>(engine.tck_cycles()),
                 static_cast<unsigned long long>(engine.shifts()),
                 static_cast<unsigned long long>(engine.sessions()), engine.target_time_ms());
}

void (*g_stop_server)(void*) = nullptr;
void* g_server = nullptr;
const zok::sim::SimBoard* g_board = nullptr;

extern "C" void stop_serving(int) {
    if (g_server != nullptr) g_stop_server(g_server);
}

// What a protocol's server needs: the engine that speaks it to the chain,
// the server, and the words that name them.
struct BitbangKind {
    using Engine = zok::sim::RemoteBitbang;
    using Server = zok::sim::BitbangServer;
    static constexpr const char* option = "--serve";
    static constexpr const char* name = "remote_bitbang";
    static std::uint64_t vcd_end(const Engine& engine) { return engine.vcd_time_ns(); }
};
struct XvcKind {
    using Engine = zok::sim::XvcProtocol;
    using Server = zok::sim::XvcServer;
    static constexpr const char* option = "--serve-xvc";
    static constexpr const char* name = "XVC";
    static std::uint64_t vcd_end(const Engine& engine) { return engine.target_time_ns(); }
};

// The chain driven by clients of one protocol until SIGINT or SIGTERM; then
// the scan log and the summary, as after a run of program files.
template <class Kind>
int serve(const SimOptions& options, const zok::sim::ServeAddress& address, zok::sim::Chain& chain,
          ScanLog& scan_log, zok::tools::OutputFile& vcd) {
    typename Kind::Engine engine(chain);
    const std::unique_ptr<zok::sim::VcdWriter> waveform = start_vcd(vcd, chain);
    if (waveform) engine.set_vcd(waveform.get());
    typename Kind::Server server(engine, stderr);
    // A quiet client leaves no record waiting in a buffer.
    server.on_idle([&scan_log, &waveform] {
        std::string ignored;
        if (scan_log.records) scan_log.records->finish(ignored);
        if (waveform) waveform->flush();
    });
    std::string error;
    if (!server.listen(address, error)) {
        std::fprintf(stderr, "zok-sim: %s: %s\n", Kind::option, error.c_str());
        return EXIT_SIM_USAGE;
    }
    if (server.reachable_from_outside() && !options.quiet()) {
        std::fprintf(stderr,
                     "zok-sim: warning: %s is not a loopback address: anyone who can reach "
                     "this port can drive the chain\n",
                     server.bound_address().c_str());
    }
    if (!options.quiet())
        std::fprintf(stderr, "zok-sim: %s server on %s\n", Kind::name,
                     server.bound_address().c_str());
    std::fflush(stderr);

    g_stop_server = [](void* s) { static_cast<typename Kind::Server*>(s)->request_stop(); };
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

    if (waveform) waveform->finish(Kind::vcd_end(engine));
    zok::tools::OutputFile no_trace;
    const int code = commit_logs(0, no_trace, 0, scan_log, chain, vcd);
    if (options.summary || options.verbose()) print_summary(engine);
    return code;
}

// -v: the chain the run drives, nearest TDI first.
void print_chain(const zok::sim::Chain& chain) {
    std::fprintf(stderr, "zok-sim: chain of %zu device%s from TDI:", chain.device_count(),
                 chain.device_count() == 1 ? "" : "s");
    for (std::size_t d = 0; d < chain.device_count(); ++d)
        std::fprintf(stderr, " %s", chain.device_name(d).c_str());
    std::fputc('\n', stderr);
}

// --describe runs nothing, so an option about a run, or a program file, is
// a mistake: the name of the first one given, or nullptr.
const char* run_given_with_describe(const SimOptions& options, bool program_files) {
    if (!options.serve.empty()) return "--serve";
    if (!options.serve_xvc.empty()) return "--serve-xvc";
    if (!options.trace_path.empty()) return "--trace";
    if (!options.scan_log_path.empty()) return "--scan-log";
    if (!options.vcd_path.empty()) return "--vcd";
    if (options.summary) return "--summary";
    if (options.fast_pins) return "--fast-pins";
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
    CLI::App app{"Runs zok program files on the simulated board.", "zok-sim"};
    zok::tools::configure(app,
                          "zok-sim [SIM OPTIONS] [--report FILE] [--] [-t PERCENT] FILE.zok...");
    SimOptions options;
    const CLI::Validator& non_empty = zok::tools::non_empty();
    app.add_option("--chain", options.chain_path,
                   "Chain and board description (TOML); without it the built-in default "
                   "chain of three devices")
        ->check(non_empty)
        ->type_name("FILE");
    app.add_option("--scan-log", options.scan_log_path,
                   "Write every completed IR and DR scan of each device and the "
                   "Run-Test/Idle clocks between them to FILE, each as it completes ('-' for "
                   "standard error)")
        ->check(non_empty)
        ->type_name("FILE");
    app.add_option("--trace", options.trace_path,
                   "Write one line per MSR and port access to FILE ('-' for standard error)")
        ->check(non_empty)
        ->type_name("FILE");
    app.add_option("--vcd", options.vcd_path,
                   "Write a Value Change Dump of the run to FILE: TCK, TMS, TDI, TDO and TRST, "
                   "and each device's TAP state, over the simulated target time (with --serve: "
                   "1 us a TCK cycle, and the client's waits)")
        ->check(non_empty)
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
        ->check(non_empty)
        ->type_name("ADDRESS");
    app.add_option("--serve-xvc", options.serve_xvc,
                   "Run no program file: serve the chain to one XVC 1.0 client at a time on "
                   "HOST:PORT (without HOST the loopback address; port 0 picks a free one) or "
                   "unix:PATH, until SIGINT or SIGTERM")
        ->check(non_empty)
        ->type_name("ADDRESS");
    app.add_flag("--describe", options.describe,
                 "Run nothing: print the chain as it was resolved, as a chain file with "
                 "nothing left implicit, on standard output");
    // Only long options are zok-sim's: "-h" is the player's first argument.
    app.set_help_flag("--help", "Print this help and exit");
    zok::tools::add_progress_flags(app, options.progress, options.no_progress);
    app.add_flag("--fast-pins", options.fast_pins,
                 "Drive the pins with the lean protocol of zok --fast-pins (about 3.5 port "
                 "accesses a compared bit instead of 10): the same scans, a different trace");
    zok::tools::add_verbosity(app, options.verbosity);
    app.footer(
        "The player's own option, among the sim options or after them:\n"
        "  --report FILE     Append a JSON Lines record of each program file and of the run "
        "to FILE");
    // Sim options lead; zok's arguments follow them unchanged.
    // -q and -v are zok-sim's too: the player takes no argument that begins
    // with "-" but -t.
    const zok::tools::PlayerCommandLine line = zok::tools::split_player_command_line(
        argc, argv, {"--trace", "--chain", "--scan-log", "--serve", "--serve-xvc", "--vcd"},
        {"-q", "-v"});
    if (const auto code = zok::tools::parse(app, line.tool_args)) return *code;
    const int first_file = line.first_file;
    std::string error;
    std::optional<zok::sim::ServeAddress> serve_address;
    const bool xvc = app.count("--serve-xvc") > 0;
    if (xvc && app.count("--serve") > 0) {
        std::fprintf(stderr, "zok-sim: --serve-xvc: --serve serves the chain already\n");
        return EXIT_SIM_USAGE;
    }
    if (app.count("--serve") > 0 || xvc) {
        const char* option = xvc ? "--serve-xvc" : "--serve";
        const std::string& text = xvc ? options.serve_xvc : options.serve;
        serve_address = zok::sim::parse_serve_address(text, error);
        if (!serve_address) {
            std::fprintf(stderr, "zok-sim: %s: %s: %s\n", option, text.c_str(), error.c_str());
            return EXIT_SIM_USAGE;
        }
        // A client drives the lines itself: there are no port accesses to
        // trace and no program file to run.
        if (!options.trace_path.empty()) {
            std::fprintf(stderr, "zok-sim: %s: --trace has no port accesses to show\n", option);
            return EXIT_SIM_USAGE;
        }
        if (options.fast_pins) {
            std::fprintf(stderr, "zok-sim: %s: --fast-pins has no pins to drive\n", option);
            return EXIT_SIM_USAGE;
        }
        if (first_file < argc) {
            std::fprintf(stderr, "zok-sim: %s: runs no program file, yet %s was given\n", option,
                         argv[first_file]);
            return EXIT_SIM_USAGE;
        }
    }

    const std::string report_path = line.player_options.size() > 1 ? line.player_options[1] : "";
    if (!line.player_options.empty() && (serve_address || options.describe)) {
        std::fprintf(stderr, "zok-sim: %s: runs no program file, so %s has nothing to record\n",
                     serve_address ? (xvc ? "--serve-xvc" : "--serve") : "--describe",
                     line.player_options.front());
        return EXIT_SIM_USAGE;
    }
    if (options.describe) {
        if (const char* given = run_given_with_describe(options, first_file < argc)) {
            std::fprintf(stderr, "zok-sim: --describe: runs nothing, yet %s was given\n", given);
            return EXIT_SIM_USAGE;
        }
    }

    zok::sim::ChainConfig config = zok::sim::default_chain_config();
    // The BSDL files the chain names are inputs too: no log may replace one.
    std::vector<std::string> bsdl_paths;
    if (!options.chain_path.empty()) {
        std::vector<std::string> warnings;
        std::string text;
        std::optional<zok::sim::ChainConfig> parsed;
        if (zok::sim::detail::read_text_file(options.chain_path, zok::sim::kMaxChainFileBytes,
                                             "chain file", text, error)) {
            const zok::sim::BsdlFileReader read_bsdl =
                [&bsdl_paths](const std::string& path, std::string& bsdl, std::string& problem) {
                    bsdl_paths.push_back(path);
                    return zok::sim::detail::read_text_file(path, zok::sim::kMaxBsdlFileBytes,
                                                            "BSDL file", bsdl, problem);
                };
            parsed =
                zok::sim::parse_chain_text(text, options.chain_path, error, &warnings, read_bsdl);
        }
        for (const std::string& warning : warnings) {
            if (!options.quiet()) std::fprintf(stderr, "zok-sim: --chain: %s\n", warning.c_str());
        }
        if (!parsed) {
            std::fprintf(stderr, "zok-sim: --chain: %s\n", error.c_str());
            return EXIT_SIM_USAGE;
        }
        config = std::move(*parsed);
    }

    // Logs go to standard error for "-": standard output is the player's.
    // None may replace the chain file, a BSDL file it names or a program
    // file, and no two may be one file: each would overwrite the other's
    // records.
    zok::tools::OutputOptions log_options;
    log_options.dash_fd = 2;
    log_options.in_place = true;
    if (!options.chain_path.empty()) log_options.input_paths.push_back(options.chain_path);
    log_options.input_paths.insert(log_options.input_paths.end(), bsdl_paths.begin(),
                                   bsdl_paths.end());
    for (int i = first_file; i < argc; ++i)
        log_options.input_paths.emplace_back(argv[i]);
    const std::pair<const char*, std::string> logs[] = {
        {"--trace", options.trace_path},
        {"--scan-log", options.scan_log_path},
        {"--vcd", options.vcd_path},
        {"--report", report_path},
    };
    for (std::size_t i = 0; i < std::size(logs); ++i) {
        if (logs[i].second.empty()) continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (logs[j].second.empty() || !zok::tools::same_output(logs[i].second, logs[j].second))
                continue;
            std::fprintf(stderr, "zok-sim: %s: cannot write %s: %s writes it too\n", logs[i].first,
                         logs[i].second.c_str(), logs[j].first);
            return EXIT_SIM_USAGE;
        }
    }
    // The report is the player's to open; it must not be an input either.
    if (!report_path.empty()) {
        for (const std::string& input : log_options.input_paths) {
            if (!zok::tools::same_output(report_path, input)) continue;
            std::fprintf(stderr, "zok-sim: --report: cannot write %s: it is an input file\n",
                         report_path.c_str());
            return EXIT_SIM_USAGE;
        }
    }
    zok::tools::OutputFile trace;
    if (!options.trace_path.empty()) {
        if (!trace.open(options.trace_path, error, {}, log_options)) {
            std::fprintf(stderr, "zok-sim: --trace: %s\n", error.c_str());
            return EXIT_SIM_USAGE;
        }
    }

    if (options.describe) return describe(config);
    ScanLog scan_log;
    if (!options.scan_log_path.empty()) {
        if (!scan_log.output.open(options.scan_log_path, error, {}, log_options)) {
            std::fprintf(stderr, "zok-sim: --scan-log: %s\n", error.c_str());
            return EXIT_SIM_USAGE;
        }
        // Records go straight to the descriptor, past the stream's buffer,
        // so a signal handler can write out what is complete.
        scan_log.records = std::make_unique<zok::sim::ScanLogFile>(scan_log.output.descriptor(),
                                                                   scan_log.output.name());
        g_scan_log = scan_log.records.get();
        zok::tools::on_signal_first(write_out_scan_log);
    }

    zok::tools::OutputFile vcd;
    if (!options.vcd_path.empty() && !vcd.open(options.vcd_path, error, {}, log_options)) {
        std::fprintf(stderr, "zok-sim: --vcd: %s\n", error.c_str());
        return EXIT_SIM_USAGE;
    }

    zok::sim::Chain chain(config);
    chain.set_scan_log(scan_log.records.get());
    if (serve_address && xvc) return serve<XvcKind>(options, *serve_address, chain, scan_log, vcd);
    if (serve_address) return serve<BitbangKind>(options, *serve_address, chain, scan_log, vcd);

    zok::sim::SimBoard board(config.board, &chain);
    board.set_trace(trace.stream());
    const std::unique_ptr<zok::sim::VcdWriter> waveform = start_vcd(vcd, chain);
    if (waveform) board.set_vcd(waveform.get());
    zok::sim::install_board(&board);
    zok::fast_pins = options.fast_pins;
    zok::progress_set_mode(zok::tools::player_progress_mode(
        options.progress, options.no_progress || options.quiet(), options.trace_path == "-"));
    if (options.verbose()) {
        print_chain(chain);
        zok::report_set_echo("zok-sim");
    }
    // The run report shows the simulated time.
    g_board = &board;
    zok::report_set_target_clock(
        "simulated", [] { return static_cast<double>(g_board->target_time_ns()) / 1e9; });
    const int code = zok::tools::run_player(argc, argv, first_file);
    if (waveform) waveform->finish(board.target_time_ns());
    // The trace's last lines go to the stream before it is committed.
    const int trace_errno = board.flush_trace();
    board.set_trace(nullptr);
    const int exit_code = commit_logs(code, trace, trace_errno, scan_log, chain, vcd);
    if (options.summary || options.verbose()) print_summary(board);
    zok::sim::install_board(nullptr);
    return exit_code;
}

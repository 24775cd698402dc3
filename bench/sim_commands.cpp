// SPDX-License-Identifier: Apache-2.0
// zok_sim_commands: zok-sim timed as the command its users run, process
// start included, against the same player on the sink platform (zok-sink),
// whose board costs nothing: what the simulated board adds, as a ratio
// measured in one run; and against the least loop on the same simulated
// board, in this process: what the player and the process add to the
// board's own work. Then what --trace and --scan-log cost when on. The
// two runs of a pair run one after the other and give one ratio; the
// figure is the median of the ratios.
//
//   zok_sim_commands [--repetitions=N] [ZOK_SIM ZOK_SINK]
//
// Prints the table of figures; exit code 3 when a target is missed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_files.h"
#include "child_process.h"
#include "sim_loop.h"

namespace {

using zok::bench::ChildResult;
using zok::bench::median;
using zok::bench::player_passed;
using zok::bench::run_child;

// The long-SDR file for the ratio: long enough that process start is a few
// percent of the run; the traced runs take a shorter one, whose trace alone
// is 220 MB.
constexpr unsigned RATIO_SCANS = 100;
constexpr unsigned TRACED_SCANS = 20;
constexpr double RATIO_LIMIT = 3.0;
constexpr double LOOP_RATIO_LIMIT = 1.2;

struct Pair {
    std::vector<double> ratios;
    std::vector<double> first_s;   // the command measured
    std::vector<double> second_s;  // its reference
    std::vector<double> extra;     // bytes of standard error of the measured command
};

// Runs `reference` and `measured` one after the other, `repetitions` times.
bool time_pair(const std::vector<std::string>& measured, const std::vector<std::string>& reference,
               int repetitions, Pair& pair) {
    for (int i = 0; i < repetitions; ++i) {
        const ChildResult ref = run_child(reference);
        const ChildResult run = run_child(measured);
        if (!player_passed(ref) || !player_passed(run)) {
            const ChildResult& bad = player_passed(ref) ? run : ref;
            std::fprintf(stderr, "zok_sim_commands: %s did not pass (exit code %d)\n%s\n",
                         (player_passed(ref) ? measured : reference)[0].c_str(), bad.status,
                         bad.err_head.c_str());
            return false;
        }
        pair.ratios.push_back(run.wall_s / ref.wall_s);
        pair.first_s.push_back(run.wall_s);
        pair.second_s.push_back(ref.wall_s);
        pair.extra.push_back(static_cast<double>(run.err_bytes));
    }
    return true;
}

// zok-sim on `file` against the least loop on the same board for the same
// scans, one after the other, `repetitions` times.
bool time_against_loop(const std::string& sim, const std::string& file, int repetitions,
                       Pair& pair) {
    const zok::bench::Bytes tdi = zok::bench::long_sdr_tdi(false);
    for (int i = 0; i < repetitions; ++i) {
        const double loop_s = zok::bench::least_loop_on_board(tdi, RATIO_SCANS);
        const ChildResult run = run_child({sim, file});
        if (!player_passed(run)) {
            std::fprintf(stderr, "zok_sim_commands: %s did not pass (exit code %d)\n%s\n",
                         sim.c_str(), run.status, run.err_head.c_str());
            return false;
        }
        pair.ratios.push_back(run.wall_s / loop_s);
        pair.first_s.push_back(run.wall_s);
        pair.second_s.push_back(loop_s);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [repetitions, paths] = zok::bench::command_args(argc, argv);
    if (repetitions < 1 || (paths.size() != 0 && paths.size() != 2)) {
        std::fprintf(stderr, "usage: zok_sim_commands [--repetitions=N] [ZOK_SIM ZOK_SINK]\n");
        return 1;
    }
    const std::string sim = paths.empty() ? ZOK_SIM_PATH : paths[0];
    const std::string sink = paths.empty() ? ZOK_SINK_PATH : paths[1];
    const std::string ratio_file =
        zok::bench::write_program_file("long-sdr.zok", zok::bench::long_sdr_file(RATIO_SCANS));
    const std::string traced_file = zok::bench::write_program_file(
        "long-sdr-short.zok", zok::bench::long_sdr_file(TRACED_SCANS));
    if (ratio_file.empty() || traced_file.empty()) {
        std::fprintf(stderr, "zok_sim_commands: cannot write the program files\n");
        return 1;
    }

    Pair whole;
    Pair loop;
    Pair trace;
    Pair scan_log;
    if (!time_pair({sim, ratio_file}, {sink, ratio_file}, repetitions, whole) ||
        !time_against_loop(sim, ratio_file, repetitions, loop) ||
        !time_pair({sim, "--trace", "-", traced_file}, {sim, traced_file}, repetitions, trace) ||
        !time_pair({sim, "--scan-log", "-", traced_file}, {sim, traced_file}, repetitions,
                   scan_log)) {
        return 1;
    }

    const double ratio_bits = double{zok::bench::LONG_SDR_BITS} * RATIO_SCANS;
    const double sim_s = median(whole.first_s);
    const double ratio = median(whole.ratios);
    const double loop_ratio = median(loop.ratios);
    const bool met = ratio <= RATIO_LIMIT && loop_ratio <= LOOP_RATIO_LIMIT;
    std::printf("zok_sim_commands: zok-sim as a command, medians of %d runs\n\n", repetitions);
    std::printf("| figure | measured | target | met |\n|---|---|---|---|\n");
    std::printf(
        "| 6. zok-sim / zok-sink, whole run of the long-SDR file (%u scans, %.2f Mbit) | %.2f "
        "(zok-sim %.3f s, %.1f Mbit/s; zok-sink %.3f s) | at most %.0f | %s |\n",
        RATIO_SCANS, ratio_bits * 1e-6, ratio, sim_s, ratio_bits / sim_s * 1e-6,
        median(whole.second_s), RATIO_LIMIT, ratio <= RATIO_LIMIT ? "yes" : "MISSED");
    std::printf(
        "| 6. zok-sim / the least loop on the same simulated board, the same %u scans | %.2f "
        "(zok-sim %.3f s; the loop %.3f s, %.1f Mbit/s) | at most %.1f | %s |\n",
        RATIO_SCANS, loop_ratio, median(loop.first_s), median(loop.second_s),
        ratio_bits / median(loop.second_s) * 1e-6, LOOP_RATIO_LIMIT,
        loop_ratio <= LOOP_RATIO_LIMIT ? "yes" : "MISSED");
    std::printf(
        "| 6. zok-sim --trace / zok-sim (%u scans) | %.2f (%.0f MB of trace, %.0f MB/s) | | |\n",
        TRACED_SCANS, median(trace.ratios), median(trace.extra) * 1e-6,
        median(trace.extra) / median(trace.first_s) * 1e-6);
    std::printf("| 6. zok-sim --scan-log / zok-sim (%u scans) | %.2f (%.1f MB of scan log) | | |\n",
                TRACED_SCANS, median(scan_log.ratios), median(scan_log.extra) * 1e-6);
    return met ? 0 : 3;
}

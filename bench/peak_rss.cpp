// SPDX-License-Identifier: Apache-2.0
// zok_peak_rss: the peak resident size of zok-sim running one program file
// of 1 MiB, 16 MiB and 32 MiB, which the player holds in memory, and of
// 32 MiB and a byte and 64 MiB, which it streams (COMMENT bodies, so every
// byte is checked and then run); and with its scan log on, a long-SDR file
// of 1 MiB and one of 64 MiB. Each is run several times in a child process
// whose ru_maxrss comes back from wait4; each figure is a ratio to a peak
// measured in the same run, so it holds on any machine.
//
//   zok_peak_rss [ZOK_SIM]
//
// Prints the table of figures; exit code 3 when a target is missed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_files.h"
#include "child_process.h"

namespace {

constexpr int RUNS = 7;
constexpr int LOG_RUNS = 5;
// A run's peak moves by up to about 128 KiB whatever the file (where the
// loader and the heap happen to land), 3 % of the player's 4 MiB; a player
// that held a streamed file would double its peak or more.
constexpr double RATIO_LIMIT = 1.1;
// A long-SDR file of 64 MiB (3 * 8 KiB of operands a scan).
constexpr unsigned LOG_SCANS = 2730;
constexpr double LOG_RATIO_LIMIT = 1.5;
constexpr long LOG_LIMIT_KIB = 64 * 1024;

// Peak resident KiB of one run of zok-sim with `args`, or -1 when it did
// not run or did not pass. Its output goes through pipes, drained.
long peak_kib(const std::string& zok_sim, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {zok_sim};
    argv.insert(argv.end(), args.begin(), args.end());
    const zok::bench::ChildResult r = zok::bench::run_child(argv);
    return r.status == 0 ? r.max_rss_kib : -1;
}

struct Peaks {
    long least = 0;
    long median = 0;
    long worst = 0;
};

// The program file `name`, made by `make` in a child process of its own:
// the heap a large file leaves behind would count in every peak measured
// after it (a forked child's ru_maxrss includes its parent's size).
std::string make_file(const std::string& name, const std::function<zok::test::Bytes()>& make) {
    if (zok::bench::bench_file_dir() == nullptr) return "";
    const pid_t pid = fork();
    if (pid == 0) _exit(zok::bench::write_program_file(name, make()).empty() ? 1 : 0);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return "";
    }
    return std::string(zok::bench::bench_file_dir()) + "/" + name;
}

// `runs` runs of zok-sim with `args` and the program file `make` makes.
bool measure(const std::string& zok_sim, std::vector<std::string> args, const std::string& name,
             const std::function<zok::test::Bytes()>& make, int runs, Peaks& peaks) {
    const std::string path = make_file(name, make);
    if (path.empty()) {
        std::fprintf(stderr, "zok_peak_rss: cannot write %s\n", name.c_str());
        return false;
    }
    args.push_back(path);
    std::vector<long> all;
    for (int run = 0; run < runs; ++run) {
        const long kib = peak_kib(zok_sim, args);
        if (kib < 0) {
            std::fprintf(stderr, "zok_peak_rss: %s did not pass %s\n", zok_sim.c_str(),
                         path.c_str());
            return false;
        }
        all.push_back(kib);
    }
    std::remove(path.c_str());
    std::sort(all.begin(), all.end());
    peaks = {all.front(), all[all.size() / 2], all.back()};
    return true;
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string zok_sim = argc > 1 ? argv[1] : ZOK_SIM_PATH;
    struct Size {
        const char* name;
        const char* label;
        std::size_t bytes;
        bool held;  // read into memory once, so the file's size is part of the peak
        Peaks peaks;
        long held_kib() const { return held ? static_cast<long>(bytes >> 10) : 0; }
    };
    std::vector<Size> sizes = {{"1MiB", "1 MiB", 1u << 20, true, {}},
                               {"16MiB", "16 MiB", 16u << 20, true, {}},
                               {"32MiB", "32 MiB", 32u << 20, true, {}},
                               {"32MiB+1", "32 MiB and a byte", (32u << 20) + 1, false, {}},
                               {"64MiB", "64 MiB", 64u << 20, false, {}}};
    for (Size& size : sizes) {
        const std::size_t bytes = size.bytes;
        if (!measure(
                zok_sim, {}, std::string("rss-") + size.name + ".zok",
                [bytes] { return zok::bench::comment_file(bytes); }, RUNS, size.peaks)) {
            return 1;
        }
    }
    // The scan log on, written to standard error: every scan of the long-SDR
    // file is three records of 32 KiB of text, each written when complete.
    Peaks logged;
    if (!measure(
            zok_sim, {"--scan-log", "-"}, "rss-log-64MiB.zok",
            [] { return zok::bench::long_sdr_file(LOG_SCANS); }, LOG_RUNS, logged)) {
        return 1;
    }

    bool missed = false;
    const auto met = [&missed](bool ok) {
        missed = missed || !ok;
        return ok ? "yes" : "MISSED";
    };
    std::printf(
        "zok_peak_rss: peak resident size of zok-sim, medians of %d runs (%d with the "
        "scan log)\n\n",
        RUNS, LOG_RUNS);
    std::printf("| figure | measured | target | met |\n|---|---|---|---|\n");
    // What the player needs besides a file it holds: the peak of the
    // smallest file it streams.
    const Size& least_streamed = sizes[sizes.size() - 2];
    const long base_kib = least_streamed.peaks.median;
    for (const Size& size : sizes) {
        const double ratio = static_cast<double>(size.peaks.median) /
                             static_cast<double>(base_kib + size.held_kib());
        std::printf(
            "| 5. peak RSS, %s file (%s) / the peak for %s file (streamed) and the file held | "
            "%.3f (%.2f MiB, largest %.2f MiB) | at most %.2f | %s |\n",
            size.label, size.held ? "held" : "streamed", least_streamed.label, ratio,
            mib(size.peaks.median), mib(size.peaks.worst), RATIO_LIMIT, met(ratio <= RATIO_LIMIT));
    }
    const long growth = sizes.back().peaks.least - sizes[sizes.size() - 2].peaks.least;
    std::printf(
        "| 5. growth from 32 MiB and a byte to 64 MiB (streamed) | %ld KiB (least peaks) "
        "| | |\n",
        growth);
    const Size& largest = sizes.back();
    const double log_ratio =
        static_cast<double>(logged.median) / static_cast<double>(largest.peaks.median);
    std::printf(
        "| 5. peak RSS with --scan-log, a long-SDR file of 64 MiB (%u scans, streamed) / the "
        "64 MiB file's without | %.3f (%.2f MiB, largest %.2f MiB) | at most %.2f, under %ld MiB "
        "| %s |\n",
        LOG_SCANS, log_ratio, mib(logged.median), mib(logged.worst), LOG_RATIO_LIMIT,
        LOG_LIMIT_KIB / 1024, met(log_ratio <= LOG_RATIO_LIMIT && logged.worst < LOG_LIMIT_KIB));
    return missed ? 3 : 0;
}

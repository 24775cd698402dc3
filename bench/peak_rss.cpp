// zok_peak_rss: the peak resident size of zok-sim running one program file
// of 1 MiB, 16 MiB and 32 MiB, which the player holds in memory, and of
// 32 MiB and a byte and 64 MiB, which it streams (COMMENT bodies, so every
// byte is checked and then run), each run several times in a child process
// whose ru_maxrss comes back from wait4.
//
//   zok_peak_rss [ZOK_SIM]
//
// Prints the table of figures; exit code 3 when a target is missed.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_files.h"

namespace {

constexpr int RUNS = 7;
// Beyond the file a held file costs, and for a streamed file in all.
constexpr long LIMIT_KIB = 8 * 1024;
// Resident size moves by up to about 128 KiB from run to run whatever the
// file (where the loader and the heap happen to land), so growth compares
// the least peak of each streamed size's runs; a player that held the file
// would grow by 32 MiB.
constexpr long GROWTH_LIMIT_KIB = 64;

// Peak resident KiB of one run, or -1 when it did not run or did not pass.
long peak_kib(const std::string& zok_sim, const std::string& file) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execl(zok_sim.c_str(), "zok-sim", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string zok_sim = argc > 1 ? argv[1] : ZOK_SIM_PATH;
    struct Size {
        const char* name;
        const char* label;
        std::size_t bytes;
        bool held;  // read into memory once, so the file's size is part of the peak
        long least = 0;
        long median = 0;
        long worst = 0;
        long limit_kib() const { return LIMIT_KIB + (held ? static_cast<long>(bytes >> 10) : 0); }
    };
    std::vector<Size> sizes = {{"1MiB", "1 MiB", 1u << 20, true},
                               {"16MiB", "16 MiB", 16u << 20, true},
                               {"32MiB", "32 MiB", 32u << 20, true},
                               {"32MiB+1", "32 MiB and a byte", (32u << 20) + 1, false},
                               {"64MiB", "64 MiB", 64u << 20, false}};
    for (Size& size : sizes) {
        const std::string path =
            zok::bench::write_program_file(std::string("zok-bench-rss-") + size.name + ".zok",
                                           zok::bench::comment_file(size.bytes));
        if (path.empty()) {
            std::fprintf(stderr, "zok_peak_rss: cannot write the %s file\n", size.name);
            return 1;
        }
        std::vector<long> peaks;
        for (int run = 0; run < RUNS; ++run) {
            const long kib = peak_kib(zok_sim, path);
            if (kib < 0) {
                std::fprintf(stderr, "zok_peak_rss: %s did not pass %s\n", zok_sim.c_str(),
                             path.c_str());
                return 1;
            }
            peaks.push_back(kib);
        }
        std::sort(peaks.begin(), peaks.end());
        size.least = peaks.front();
        size.median = peaks[RUNS / 2];
        size.worst = peaks.back();
        std::remove(path.c_str());
    }

    bool missed = false;
    const auto met = [&missed](bool ok) {
        missed = missed || !ok;
        return ok ? "yes" : "MISSED";
    };
    std::printf("zok_peak_rss: peak resident size of zok-sim, %d runs each\n\n", RUNS);
    std::printf("| figure | measured | target | met |\n|---|---|---|---|\n");
    for (const Size& size : sizes) {
        std::printf(
            "| 5. peak RSS, %s file (%s) | %.2f MiB (median), %.2f MiB (largest) | at most %ld "
            "MiB | %s |\n",
            size.label, size.held ? "held" : "streamed", static_cast<double>(size.median) / 1024.0,
            static_cast<double>(size.worst) / 1024.0, size.limit_kib() / 1024,
            met(size.worst <= size.limit_kib()));
    }
    const long growth = sizes.back().least - sizes[sizes.size() - 2].least;
    std::printf(
        "| 5. growth from 32 MiB and a byte to 64 MiB (streamed) | %ld KiB (least peaks) | at "
        "most %ld KiB | %s |\n",
        growth, GROWTH_LIMIT_KIB, met(growth <= GROWTH_LIMIT_KIB));
    return missed ? 3 : 0;
}

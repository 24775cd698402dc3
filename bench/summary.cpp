// SPDX-License-Identifier: Apache-2.0
#include "summary.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace zok::bench {

namespace {

// The figures kept for one run name. Times and counters stay unscaled here, since several table
// rows may read the same entry with different scales.
struct Result {
    bool error = false;
    bool from_median = false;
    int repetitions = 1;
    double real_ns = 0.0;
    std::map<std::string, double> counters;
};

// Prints the console output as usual and also collects results by run name, so the table can be
// made once all benchmarks have ended.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            keep(run);
    }

    const std::map<std::string, Result>& results() const { return results_; }

  private:
    void keep(const Run& run) {
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        // Mean, standard deviation and other aggregates stop here; they would otherwise overwrite
        // the entry with a number that is no measured value.
        if (run.run_type == Run::RT_Aggregate && !median) return;
        // The run name carries no aggregate suffix, so a median lands on the same entry as its
        // repetitions. Without a median, the last repetition stands.
        Result& result = results_[run.run_name.str()];
        // A median replaces the single repetitions it was made from.
        if (result.from_median && !median) return;
        result.error = run.error_occurred;
        result.from_median = median;
        result.repetitions = static_cast<int>(run.repetitions);
        // The adjusted time is per iteration in the run's own unit, and the multiplier is that
        // unit's count per second: 2.5 ms gives 2.5 / 1e3 * 1e9 = 2.5e6 ns.
        result.real_ns =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        // The entry may hold counters of an earlier repetition.
        result.counters.clear();
        for (const auto& [name, counter] : run.counters)
            result.counters[name] = counter.value;
    }

    std::map<std::string, Result> results_;
};

std::string target_text(const Figure& figure) {
    if (figure.bound == Bound::NONE) return "";
    char text[64] = "";
    std::snprintf(text, sizeof text, "%s %g",
                  figure.bound == Bound::AT_MOST ? "at most" : "at least", figure.limit);
    return figure.unit.empty() ? text : text + (" " + figure.unit);
}

}  // namespace

int run_with_summary(int argc, char** argv, const std::string& title,
                     const std::vector<Figure>& figures) {
    // Takes the flags the library knows out of argv, so it must come before the check for
    // leftovers.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool missed = false;
    std::printf("\n%s\n\n| figure | measured | target | met |\n|---|---|---|---|\n", title.c_str());
    for (const Figure& figure : figures) {
        const auto found = reporter.results().find(figure.benchmark);
        // A benchmark left out by the command line gets no row and can't miss its target.
        if (found == reporter.results().end()) continue;
        const Result& result = found->second;
        double value = result.real_ns;
        bool have = !result.error;
        if (!figure.counter.empty()) {
            const auto counter = result.counters.find(figure.counter);
            // A failed run or an absent counter shows as "error", with the last column blank.
            have = have && counter != result.counters.end();
            if (have) value = counter->second;
        }
        // Scaled before the comparison because limits are in shown units: 5e8 bytes/s times 1e-6
        // is compared as 500 MB/s.
        value *= figure.scale;
        const char* met = "";
        if (have && figure.bound != Bound::NONE) {
            const bool ok =
                figure.bound == Bound::AT_MOST ? value <= figure.limit : value >= figure.limit;
            met = ok ? "yes" : "MISSED";
            missed = missed || !ok;
        }
        std::string measured = "error";
        if (have) {
            char number[32];
            // Four significant digits, without an exponent for large values.
            std::snprintf(number, sizeof number, value >= 1000 ? "%.0f" : "%.4g", value);
            measured = number;
            if (!figure.unit.empty()) measured += " " + figure.unit;
            if (result.from_median) {
                measured += " (median of " + std::to_string(result.repetitions) + ")";
            }
        }
        std::printf("| %s | %s | %s | %s |\n", figure.label.c_str(), measured.c_str(),
                    target_text(figure).c_str(), met);
    }
    std::fflush(stdout);
    return missed ? 3 : 0;
}

}  // namespace zok::bench

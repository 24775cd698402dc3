// SPDX-License-Identifier: Apache-2.0
// The benchmark executables' main: the usual console output, then a table
// of the figures taken from it (the median when the benchmarks are
// repeated) with their targets.
#pragma once

#include <string>
#include <vector>

namespace zok::bench {

enum class Bound { NONE, AT_MOST, AT_LEAST };

struct Figure {
    std::string label;
    std::string benchmark;  // the run name, arguments included
    std::string counter;    // empty: the real time per iteration, in ns
    double scale = 1.0;     // the value shown is the figure times this
    std::string unit;
    Bound bound = Bound::NONE;
    double limit = 0.0;  // in shown units
};

// Runs the benchmarks chosen on the command line and prints the table of
// the figures that ran. Exit code 0, or 3 when a figure misses its target.
int run_with_summary(int argc, char** argv, const std::string& title,
                     const std::vector<Figure>& figures);

}  // namespace zok::bench

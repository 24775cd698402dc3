// SPDX-License-Identifier: Apache-2.0
// A second, deliberately plain reading of SVF for the tests: it drives the
// simulated chain model directly, one TCK at a time, along the paths SVF
// itself prescribes, and records what the devices saw. It shares no code
// with svf2zok, so a compiled file is checked against SVF semantics, not
// against the compiler's own idea of them.
#pragma once

#include <string>
#include <vector>

#include "sim/chain/chain.h"

namespace svf_reference {

struct Outcome {
    std::vector<std::string> scan_log;  // zok-sim's --scan-log lines
    bool pass = true;                   // false: a TDO compare failed
    int failed_line = 0;                // where the failing statement begins
    double wait_seconds = 0;            // sum of RUNTEST minimum times
};

// Runs the SVF text on a chain of `devices`, starting in Test-Logic-Reset
// and ending, like every program file, with a walk to Test-Logic-Reset.
// Stops after the first scan whose TDO does not match. Reads SVF as the
// standard and the other players do: a STATE to the state the TAP is in
// still takes SVF's path to it, a scan from the pause state of its own kind
// resumes through Exit2 without a capture, the TDO of HIR, TIR, HDR and TDR
// is compared, a RUNTEST time clocks TCK at the FREQUENCY in force, and TCK in
// Test-Logic-Reset runs with TMS high, which keeps the TAP there. Throws
// std::runtime_error on anything it does not understand.
Outcome run(const std::string& svf, const std::vector<zok::sim::DeviceConfig>& devices);

}  // namespace svf_reference

// SPDX-License-Identifier: Apache-2.0
// Running an executable with its standard error on a terminal, as a person
// at a console runs it: a fresh pseudo-terminal in raw mode, so what the
// program writes arrives byte for byte.
#pragma once

#include <string>
#include <vector>

namespace zok::test {

struct TerminalResult {
    int exit_code = -1;
    std::string out;       // standard output, when it was not the terminal
    std::string terminal;  // everything written to the terminal, in order
};

// Standard error on the terminal; standard output too when
// `stdout_on_terminal`, else in a file of its own.
TerminalResult run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                               bool stdout_on_terminal, const std::string& working_dir = "");

}  // namespace zok::test

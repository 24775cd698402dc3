// SPDX-License-Identifier: Apache-2.0
// A fresh simulated board and engine state for every test, with the board's
// trace captured in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "sim/chain/chain.h"
#include "sim/sim_board.h"

namespace zok::test {

class SimFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Re-creates the board with other settings or another chain, and runs
    // board_init on it.
    void make_board(const sim::BoardConfig& config, sim::JtagTarget* target = nullptr);

    // Starts capturing the trace afresh; trace() gives what was captured.
    void start_trace();
    std::string trace();
    void stop_trace();

    // Puts a chain of devices behind the board's JTAG lines (the default
    // chain when none is given), with its scan log on, kept in scan_log().
    sim::Chain& use_chain(const sim::ChainConfig& config = sim::default_chain_config());

    sim::SimBoard& board() { return *board_; }
    sim::ScanLogCollector& scan_log() { return scan_log_; }

  private:
    sim::ScanLogCollector scan_log_;
    std::unique_ptr<sim::Chain> chain_;
    std::unique_ptr<sim::SimBoard> board_;
    std::FILE* trace_file_ = nullptr;
    char* trace_data_ = nullptr;
    std::size_t trace_size_ = 0;
};

// Captures what the player writes to standard output while it is alive.
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    std::string text();  // stops the capture on first call

  private:
    bool stopped_ = false;
    std::string text_;
};

}  // namespace zok::test

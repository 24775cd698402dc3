// SPDX-License-Identifier: Apache-2.0
#include "support/sim_fixture.h"

#include <cstdlib>

#include "board/gpio.h"
#include "core/byte_source.h"
#include "core/engine_state.h"

namespace zok::test {

// Gives each test a newly made simulated board and a reset engine, and puts the global hooks and
// limits back when it ends. Both ways of replacing the board install it and run board_init on it,
// so a reference taken from board() earlier no longer holds. Trace lines go from the board into a
// memory stream; standard output is captured separately, through gtest.
void SimFixture::SetUp() {
    engine_reset();
    gpio_base = 0;
    make_board(sim::BoardConfig{});
}

void SimFixture::TearDown() {
    stop_trace();
    stream_close();
    stream_detail::memory_limit = STREAM_MEMORY_LIMIT;
    stream_detail::before_rewind = nullptr;
    sim::install_board(nullptr);
    engine_reset();
    pool_allocator = &std::malloc;
}

void SimFixture::make_board(const sim::BoardConfig& config, sim::JtagTarget* target) {
    stop_trace();
    board_ = std::make_unique<sim::SimBoard>(config, target);
    sim::install_board(board_.get());
    // As at every start of the tool: the block located, the pins configured.
    board_init();
}

sim::Chain& SimFixture::use_chain(const sim::ChainConfig& config) {
    chain_ = std::make_unique<sim::Chain>(config);
    scan_log_.records.clear();
    chain_->set_scan_log(&scan_log_);
    stop_trace();
    board_ = std::make_unique<sim::SimBoard>(config.board, chain_.get());
    sim::install_board(board_.get());
    board_init();
    return *chain_;
}

void SimFixture::start_trace() {
    stop_trace();
    trace_file_ = open_memstream(&trace_data_, &trace_size_);
    board_->set_trace(trace_file_);
}

std::string SimFixture::trace() {
    if (trace_file_ == nullptr) return {};
    // open_memstream brings trace_data_ and trace_size_ up to date only when the stream is flushed
    // or closed, so reading them without this could miss lines.
    board_->flush_trace();
    return std::string(trace_data_, trace_size_);
}

void SimFixture::stop_trace() {
    // The board lets go of the stream before it is closed, and the buffer is freed last because
    // fclose may still write to it.
    if (board_) board_->set_trace(nullptr);
    if (trace_file_ != nullptr) std::fclose(trace_file_);
    std::free(trace_data_);
    trace_file_ = nullptr;
    trace_data_ = nullptr;
    trace_size_ = 0;
}

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
}

StdoutCapture::~StdoutCapture() {
    text();
}

std::string StdoutCapture::text() {
    // gtest hands over a capture only once, so later calls, the destructor's included, use the
    // kept text.
    if (!stopped_) {
        std::fflush(stdout);
        text_ = ::testing::internal::GetCapturedStdout();
        stopped_ = true;
    }
    return text_;
}

}  // namespace zok::test

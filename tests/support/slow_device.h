// SPDX-License-Identifier: Apache-2.0
// A device for retry tests: every capture gives ones until it has been
// captured `failures` times, then zeros, so a compare against zeros fails
// that many times and then matches.
#pragma once

#include "sim/chain/chain.h"
#include "sim/sim_board.h"

namespace zok::test {

struct SlowDevice : sim::JtagTarget {
    explicit SlowDevice(int f) : failures(f) {}
    int failures;
    int captures = 0;
    sim::TapState state = sim::TapState::TestLogicReset;
    void rising_edge(bool tms, bool) override {
        state = sim::tap_next_state(state, tms);
        if (state == sim::TapState::CaptureDr) ++captures;
    }
    void falling_edge() override {}
    bool tdo(bool) const override {
        return state != sim::TapState::ShiftDr || captures <= failures;
    }
};

}  // namespace zok::test

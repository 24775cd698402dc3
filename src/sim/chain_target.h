// The chain model wired to the simulated board's JTAG lines.
#pragma once

#include "sim/chain/chain.h"
#include "sim/sim_board.h"

namespace zok::sim {

class ChainTarget final : public JtagTarget {
public:
    explicit ChainTarget(Chain& chain) : chain_(chain) {}
    void rising_edge(bool tms, bool tdi) override { chain_.rising_edge(tms, tdi); }
    void falling_edge() override { chain_.falling_edge(); }
    bool tdo(bool tdi_line) const override { return chain_.tdo(tdi_line); }

private:
    Chain& chain_;
};

}  // namespace zok::sim

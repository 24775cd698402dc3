// The simulated board: model-specific registers, the cycle counter and its
// costs, the GPIO block, and the JTAG chain wired to the four JTAG lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "sim/chain/chain.h"
#include "sim/gpio_block.h"
#include "sim/vcd.h"

namespace zok::sim {

// What the board's TCK, TMS, TDI and TDO lines are connected to.
class JtagTarget {
  public:
    virtual ~JtagTarget() = default;
    virtual void rising_edge(bool tms, bool tdi) = 0;
    virtual void falling_edge() = 0;
    // The level on the board's TDO line while TDI carries `tdi_line`.
    virtual bool tdo(bool tdi_line) const = 0;
};

struct BoardCounters {
    std::uint64_t tck_cycles = 0;  // rising edges of the TCK line
    std::uint64_t port_accesses = 0;
    std::uint64_t msr_accesses = 0;
    std::uint64_t cycles_spent = 0;  // every cost added, whatever the counter was set to
};

inline constexpr std::uint32_t MSR_GPIO_BASE = 0x5140000C;
inline constexpr std::uint32_t MSR_PLL = 0x4C000014;
inline constexpr std::uint32_t MSR_CYCLE_COUNTER = 0x00001910;

class SimBoard {
  public:
    // Without a target the chain is empty: TDI is wired straight to TDO.
    explicit SimBoard(const BoardConfig& config = BoardConfig{}, JtagTarget* target = nullptr);
    // The chain model behind the lines, called directly: it sees two edges
    // for every scanned bit.
    SimBoard(const BoardConfig& config, Chain* chain);

    std::uint16_t msr_read(std::uint32_t reg, std::uint32_t* low, std::uint32_t* high);
    void msr_write(std::uint32_t reg, std::uint32_t low, std::uint32_t high);
    std::uint32_t port_in32(std::uint16_t port);
    void port_out32(std::uint16_t port, std::uint32_t value);

    // One line per primitive call to `trace` (null turns tracing off).
    void set_trace(std::FILE* trace) { trace_ = trace; }

    BoardCounters counters() const {
        BoardCounters c = counters_;
        c.cycles_spent = cycles_spent();
        return c;
    }
    const GpioBlock& gpio() const { return gpio_; }
    // The counter runs with every cost added since it was last set.
    std::uint64_t cycle_counter() const {
        return counter_base_ + (cycles_spent() - spent_at_base_);
    }
    // Simulated target time of the run so far, in milliseconds.
    double target_time_ms() const;
    // The same in whole nanoseconds, from every cost added (a write of the
    // cycle counter does not move it back).
    std::uint64_t target_time_ns() const;

    // The lines and TAP states from now on to `vcd` (null: none). Only a
    // board with a chain model behind it has TAP states to show.
    void set_vcd(VcdWriter* vcd);
    // Core clock used to turn cycles into time.
    unsigned core_mhz() const;

    bool tdo_line() const;

  private:
    // Time is derived from the access counts, so an access costs one
    // increment.
    std::uint64_t cycles_spent() const {
        return counters_.port_accesses * config_.port_cycles +
               counters_.msr_accesses * config_.msr_cycles;
    }
    std::uint64_t msr_value(std::uint32_t reg) const;

    void rising_edge(bool tms, bool tdi);
    void falling_edge();
    void sample_vcd();

    BoardConfig config_;
    JtagTarget* target_ = nullptr;
    Chain* chain_ = nullptr;
    GpioBlock gpio_;
    std::unordered_map<std::uint32_t, std::uint64_t> msrs_;
    // The low half of the GPIO base MSR, kept at hand: every port access
    // needs it.
    std::uint16_t gpio_base_ = 0;
    std::uint64_t counter_base_ = 0;   // value the counter was last set to
    std::uint64_t spent_at_base_ = 0;  // cycles spent when it was set
    bool tck_ = false;
    BoardCounters counters_;
    std::FILE* trace_ = nullptr;
    VcdWriter* vcd_ = nullptr;  // null when no dump is written: a flag check a write
};

// The board the simulated platform primitives drive. Install one before the
// player runs; null uninstalls.
inline SimBoard* current_board = nullptr;
inline void install_board(SimBoard* board) {
    current_board = board;
}
inline SimBoard* installed_board() {
    return current_board;
}

}  // namespace zok::sim

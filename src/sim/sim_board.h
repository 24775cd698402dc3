// The simulated board: model-specific registers, the cycle counter and its
// costs, the GPIO block, and the JTAG chain wired to the four JTAG lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "sim/chain/chain.h"
#include "sim/gpio_block.h"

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

    std::uint16_t msr_read(std::uint32_t reg, std::uint32_t* low, std::uint32_t* high);
    void msr_write(std::uint32_t reg, std::uint32_t low, std::uint32_t high);
    std::uint32_t port_in32(std::uint16_t port);
    void port_out32(std::uint16_t port, std::uint32_t value);

    // One line per primitive call to `trace` (null turns tracing off).
    void set_trace(std::FILE* trace) { trace_ = trace; }

    const BoardCounters& counters() const { return counters_; }
    const GpioBlock& gpio() const { return gpio_; }
    std::uint64_t cycle_counter() const { return cycle_counter_; }
    // Simulated target time of the run so far, in milliseconds.
    double target_time_ms() const;
    // Core clock used to turn cycles into time.
    unsigned core_mhz() const;

    bool tdo_line() const;

  private:
    void spend(std::uint64_t cycles) {
        cycle_counter_ += cycles;
        counters_.cycles_spent += cycles;
    }
    std::uint64_t msr_value(std::uint32_t reg) const;
    std::uint16_t gpio_base() const;

    BoardConfig config_;
    JtagTarget* target_;
    GpioBlock gpio_;
    std::unordered_map<std::uint32_t, std::uint64_t> msrs_;
    std::uint64_t cycle_counter_ = 0;
    bool tck_ = false;
    BoardCounters counters_;
    std::FILE* trace_ = nullptr;
};

// The board the simulated platform primitives drive. Install one before the
// player runs; null uninstalls.
void install_board(SimBoard* board);
SimBoard* installed_board();

}  // namespace zok::sim

// SPDX-License-Identifier: Apache-2.0
// The simulated board: model-specific registers, the cycle counter and its
// costs, the GPIO block, and the JTAG chain wired to the four JTAG lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "sim/chain/chain.h"
#include "sim/gpio_block.h"
#include "sim/trace.h"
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
    std::uint64_t stamp_reads = 0;   // cycle stamps read (the lean pin protocol's clock)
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
    // The port accesses are on the path of every scanned bit (ten of them a
    // bit), so their common cases are inline: with no trace, a TDO sample,
    // a write that repeats the last one, and a pin drive of either bank.
    std::uint32_t port_in32(std::uint16_t port) {
        ++counters_.port_accesses;
        // A TDO sample reads the high bank's READ_BACK.
        const auto offset = static_cast<std::uint16_t>(port - gpio_base_);
        if (offset == 0x80 + REG_READ_BACK && untraced_chain_) [[likely]]
            return gpio_.read_back(1, chain_->tdo(gpio_.tdi_line()));
        return read_port(port);
    }
    void port_out32(std::uint16_t port, std::uint32_t value) {
        ++counters_.port_accesses;
        // A set/clear write changes nothing when repeated, and every pin
        // drive writes its value twice: a write the same as the last port
        // write has no effect. Port reads have none either; an MSR write
        // (the GPIO base may move) forgets the last write.
        const std::uint64_t key = write_key(port, value);
        if (key == untraced_repeat_) [[likely]]
            return;
        if (!plain_writes_) [[unlikely]] {
            write_port(port, value);
            return;
        }
        last_write_ = key;
        untraced_repeat_ = key;
        // Nothing follows the effect, so the calls it makes are its last.
        (void)apply_write(static_cast<std::uint16_t>(port - gpio_base_), value);
    }

    // The cycle stamp: every cost added so far, this read's own included. It
    // never goes back, whatever was written to the cycle counter, and is not
    // traced (the board's stamp is an instruction, no bus access).
    std::uint64_t read_stamp() {
        ++counters_.stamp_reads;
        return cycles_spent();
    }

    // One line per primitive call to `trace` (null turns tracing off),
    // after the lines still buffered for the stream before.
    void set_trace(std::FILE* trace) {
        trace_.set_stream(trace);
        untraced_chain_ = chain_ != nullptr && !trace_.on();
        untraced_repeat_ = trace_.on() ? kNoWrite : last_write_;
        plain_writes_ = !trace_.on() && vcd_ == nullptr;
    }
    // Hands the buffered trace lines to the stream. The errno of the first
    // failed write of the trace, or 0.
    int flush_trace() {
        trace_.flush();
        return trace_.error();
    }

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

    bool tdo_line() const {
        const bool tdi = gpio_.tdi_line();
        if (chain_ != nullptr) return chain_->tdo(tdi);
        return target_ != nullptr ? target_->tdo(tdi) : tdi;
    }

    // What a read of the cycle stamp costs, in core cycles.
    static constexpr std::uint64_t STAMP_CYCLES = 10;

  private:
    // Time is derived from the access counts, so an access costs one
    // increment.
    std::uint64_t cycles_spent() const {
        return counters_.port_accesses * config_.port_cycles +
               counters_.msr_accesses * config_.msr_cycles + counters_.stamp_reads * STAMP_CYCLES;
    }
    std::uint64_t msr_value(std::uint32_t reg) const;

    // Any port read, with its trace line.
    std::uint32_t read_port(std::uint16_t port);
    // A port write with a trace or a waveform: its trace line, then its
    // effect unless it repeats the last, then the waveform's sample.
    void write_port(std::uint16_t port, std::uint32_t value);
    // The effect of a port write at `offset` from the GPIO base; false when
    // no register is there. Pin drives write OUT_VAL of one bank or the
    // other; TCK is a line of the low bank, so only a write there can give
    // an edge.
    bool apply_write(std::uint16_t offset, std::uint32_t value) {
        if (offset == REG_OUT_VAL) [[likely]] {
            const unsigned lines = gpio_.write_out_val(0, value);
            const bool tck = ((lines >> GPIO_TCK) & 1u) != 0;
            if (tck != tck_) tck_edge(tck);
            return true;
        }
        if (offset == 0x80 + REG_OUT_VAL) [[likely]] {
            (void)gpio_.write_out_val(1, value);
            return true;
        }
        return write_register(offset, value);
    }
    // A TCK edge to the chain or target; `tck` is the line's new level.
    void tck_edge(bool tck) {
        tck_ = tck;
        if (chain_ == nullptr) [[unlikely]] {
            target_edge(tck);
        } else if (tck) {
            ++counters_.tck_cycles;
            chain_->rising_edge(gpio_.tms_line(), gpio_.tdi_line());
        } else {
            chain_->falling_edge();
        }
    }
    void target_edge(bool tck);
    // A write of any other offset: another register of the block (true), or
    // none.
    bool write_register(std::uint16_t offset, std::uint32_t value);

    // No write has the key kNoWrite.
    static constexpr std::uint64_t write_key(std::uint16_t port, std::uint32_t value) {
        return std::uint64_t{port} << 32 | value;
    }
    static constexpr std::uint64_t kNoWrite = ~std::uint64_t{0};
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
    // A chain model behind the lines and no trace: TDO samples take the
    // inline path.
    bool untraced_chain_ = false;
    // No trace and no waveform: a port write is its effect alone.
    bool plain_writes_ = true;
    std::uint64_t last_write_ = kNoWrite;  // write_key of the last port write
    // The same while no trace is written; kNoWrite while one is, so that a
    // repeated write still gets its trace line.
    std::uint64_t untraced_repeat_ = kNoWrite;
    BoardCounters counters_;
    VcdWriter* vcd_ = nullptr;  // null when no dump is written: a flag check a write
    TraceWriter trace_;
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

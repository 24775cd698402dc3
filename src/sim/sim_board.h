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
    // The board that stands in while none is installed (unplugged_board):
    // every access takes the general path, which stops the run.
    struct Unplugged {};
    explicit SimBoard(Unplugged);

    std::uint16_t msr_read(std::uint32_t reg, std::uint32_t* low, std::uint32_t* high);
    void msr_write(std::uint32_t reg, std::uint32_t low, std::uint32_t high);
    // The port accesses are on the path of every scanned bit (ten of them a
    // bit), so their common cases are inline, and each is found by one
    // compare with a port worked out when the GPIO base or the trace last
    // changed: with no trace, a TDO sample, a write that repeats the last
    // one, and a pin drive of either bank.
    std::uint32_t port_in32(std::uint16_t port) {
        ++counters_.port_accesses;
        // A TDO sample reads the high bank's READ_BACK, twice in a row: the
        // second read finds the value of the first while no write or TCK
        // edge came between.
        if (port == same_read_port_) return same_read_;
        if (port == fast_read_port_) [[likely]] {
            same_read_ = gpio_.read_back(1, chain_->tdo(gpio_.tdi_line()));
            same_read_port_ = port;
            return same_read_;
        }
        return read_port(port);
    }
    void port_out32(std::uint16_t port, std::uint32_t value) {
        ++counters_.port_accesses;
        // A set/clear write changes nothing when repeated, and every pin
        // drive writes its value twice: a write the same as the last port
        // write has no effect. Port reads have none either; an MSR write
        // (the GPIO base may move) forgets the last write.
        if (value == untraced_repeat_.value && port == untraced_repeat_.port) [[likely]]
            return;
        untraced_repeat_ = PortWrite{value, port};
        // Without plain writes (a trace, a waveform, no chain model) both
        // OUT_VAL ports are kNoPort, and write_other takes the write. TCK
        // is a line of the low bank, so only a write there gives an edge.
        // Nothing follows the effect, so the calls it makes are its last.
        if (port == out_val_port_[0]) [[likely]] {
            const unsigned lines = gpio_.write_out_val(0, value);
            const bool tck = ((lines >> GPIO_TCK) & 1u) != 0;
            if (tck != tck_) chain_edge(tck);
            return;
        }
        if (port == out_val_port_[1]) [[likely]] {
            (void)gpio_.write_out_val(1, value);
            same_read_port_ = kNoPort;
            return;
        }
        write_other(port, value);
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
        const bool was_on = trace_.on();
        trace_.set_stream(trace);
        // The last write moves to where the new mode keeps it.
        if (was_on && !trace_.on()) untraced_repeat_ = last_write_;
        if (!was_on && trace_.on()) {
            last_write_ = untraced_repeat_;
            untraced_repeat_ = kNoWrite;
        }
        choose_paths();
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
    // Any port write that is no repeat and no plain write of OUT_VAL.
    void write_other(std::uint16_t port, std::uint32_t value) {
        if (!plain_writes_) [[unlikely]] {
            write_port(port, value);
            return;
        }
        (void)write_register(static_cast<std::uint16_t>(port - gpio_base_), value);
    }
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
        if (chain_ == nullptr) [[unlikely]] {
            tck_ = tck;
            target_edge(tck);
        } else {
            chain_edge(tck);
        }
    }
    void chain_edge(bool tck) {
        tck_ = tck;
        same_read_port_ = kNoPort;
        if (tck) {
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

    // A port write as the repeat test compares it. Ports are 16 bits, so
    // kNoPort is none and kNoWrite matches no write.
    static constexpr std::uint32_t kNoPort = 0x10000;
    struct PortWrite {
        std::uint32_t value;
        std::uint32_t port;
        bool operator==(const PortWrite&) const = default;
    };
    static constexpr PortWrite kNoWrite{0, kNoPort};
    void sample_vcd();
    // Works the ports of the inline paths out again, and whether they are
    // taken, after the GPIO base, the trace or the waveform changed.
    void choose_paths();
    [[noreturn]] static void no_board();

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
    bool unplugged_ = false;
    // A chain model behind the lines, no trace and no waveform: a port
    // write is its effect alone.
    bool plain_writes_ = false;
    // The port of a TDO sample on the inline path (the high bank's
    // READ_BACK with a chain model and no trace), else kNoPort.
    std::uint32_t fast_read_port_ = kNoPort;
    // fast_read_port_ while the value last read there still holds, else
    // kNoPort: every write that is no repeat and every TCK edge forget it.
    std::uint32_t same_read_port_ = kNoPort;
    std::uint32_t same_read_ = 0;
    // Where OUT_VAL of each bank is on the inline path, else kNoPort.
    std::uint32_t out_val_port_[2] = {kNoPort, kNoPort};
    // The last port write while a trace is written.
    PortWrite last_write_ = kNoWrite;
    // The last port write while no trace is written; kNoWrite while one is,
    // so that a repeated write still gets its trace line.
    PortWrite untraced_repeat_ = kNoWrite;
    BoardCounters counters_;
    VcdWriter* vcd_ = nullptr;  // null when no dump is written: a flag check a write
    TraceWriter trace_;
};

// Stands in while no board is installed: any access stops the run with a
// message, so the primitives need no test of their own.
inline SimBoard unplugged_board{SimBoard::Unplugged{}};

// The board the simulated platform primitives drive, never null. Install
// one before the player runs; null uninstalls.
inline SimBoard* current_board = &unplugged_board;
inline void install_board(SimBoard* board) {
    current_board = board != nullptr ? board : &unplugged_board;
}
inline SimBoard* installed_board() {
    return current_board == &unplugged_board ? nullptr : current_board;
}

}  // namespace zok::sim

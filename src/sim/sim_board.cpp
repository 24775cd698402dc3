// SPDX-License-Identifier: Apache-2.0
#include "sim/sim_board.h"

#include <cstdio>
#include <cstdlib>

namespace zok::sim {

namespace {

constexpr unsigned MHZ_BY_FIELD[18] = {0,   0,   0,   0,   166, 200, 233, 266, 300,
                                       333, 366, 400, 433, 466, 500, 533, 566, 600};

}  // namespace

SimBoard::SimBoard(const BoardConfig& config, Chain* chain) : SimBoard(config) {
    chain_ = chain;
    choose_paths();
}

SimBoard::SimBoard(const BoardConfig& config, JtagTarget* target)
    : config_(config), target_(target) {
    msrs_[MSR_GPIO_BASE] = (std::uint64_t{0x0000F001} << 32) | config.gpio_base;
    msrs_[MSR_PLL] = std::uint64_t{config.pll_field << 1} << 32;
    gpio_base_ = config.gpio_base;
    choose_paths();
}

SimBoard::SimBoard(Unplugged) : SimBoard(BoardConfig{}) {
    unplugged_ = true;
    choose_paths();
}

void SimBoard::no_board() {
    std::fputs("zok-sim: no simulated board is installed\n", stderr);
    std::abort();
}

void SimBoard::choose_paths() {
    // The general path of each access is where the unplugged board stops.
    const bool fast = chain_ != nullptr && !trace_.on() && !unplugged_;
    plain_writes_ = fast && vcd_ == nullptr;
    // Ports are computed in 16 bits.
    auto port = [this](unsigned offset) {
        return std::uint32_t{static_cast<std::uint16_t>(gpio_base_ + offset)};
    };
    fast_read_port_ = fast ? port(0x80u + REG_READ_BACK) : kNoPort;
    same_read_port_ = kNoPort;
    out_val_port_[0] = plain_writes_ ? port(REG_OUT_VAL) : kNoPort;
    out_val_port_[1] = plain_writes_ ? port(0x80u + REG_OUT_VAL) : kNoPort;
    if (unplugged_) untraced_repeat_ = kNoWrite;
}

unsigned SimBoard::core_mhz() const {
    // A PLL field with no clock of its own runs the board at the fastest one.
    const unsigned field = config_.pll_field;
    const unsigned mhz = field < 18 ? MHZ_BY_FIELD[field] : 0;
    return mhz != 0 ? mhz : 600;
}

double SimBoard::target_time_ms() const {
    // MHz times 1000 is cycles per millisecond: 400000 cycles at 200 MHz make 2 ms.
    return static_cast<double>(cycles_spent()) / (core_mhz() * 1000.0);
}

std::uint64_t SimBoard::msr_value(std::uint32_t reg) const {
    if (reg == MSR_CYCLE_COUNTER) return cycle_counter();
    auto it = msrs_.find(reg);
    return it == msrs_.end() ? 0 : it->second;
}

std::uint16_t SimBoard::msr_read(std::uint32_t reg, std::uint32_t* low, std::uint32_t* high) {
    if (unplugged_) [[unlikely]]
        no_board();
    ++counters_.msr_accesses;
    const std::uint64_t value = msr_value(reg);
    if (trace_.on()) trace_.msr("MR", reg, value);
    if (low != nullptr) *low = static_cast<std::uint32_t>(value);
    if (high != nullptr) *high = static_cast<std::uint32_t>(value >> 32);
    return 0;
}

void SimBoard::msr_write(std::uint32_t reg, std::uint32_t low, std::uint32_t high) {
    if (unplugged_) [[unlikely]]
        no_board();
    ++counters_.msr_accesses;
    last_write_ = kNoWrite;
    untraced_repeat_ = kNoWrite;
    const std::uint64_t value = (std::uint64_t{high} << 32) | low;
    if (trace_.on()) trace_.msr("MW", reg, value);
    if (reg == MSR_CYCLE_COUNTER) {
        counter_base_ = value;
        spent_at_base_ = cycles_spent();
    } else {
        msrs_[reg] = value;
        if (reg == MSR_GPIO_BASE) {
            gpio_base_ = static_cast<std::uint16_t>(value);
            choose_paths();
        }
    }
}

std::uint32_t SimBoard::read_port(std::uint16_t port) {
    if (unplugged_) [[unlikely]]
        no_board();
    const auto offset = static_cast<std::uint16_t>(port - gpio_base_);
    const std::uint32_t value =
        GpioBlock::has_register(offset) ? gpio_.read(offset, tdo_line()) : 0xFFFFFFFFu;
    if (trace_.on()) trace_.port("PI", port, value);
    return value;
}

void SimBoard::write_port(std::uint16_t port, std::uint32_t value) {
    if (unplugged_) [[unlikely]]
        no_board();
    same_read_port_ = kNoPort;
    // port_out32 has taken the write as the last one for the untraced
    // repeat test; with a trace on, no write is.
    const PortWrite write{value, port};
    if (trace_.on()) {
        untraced_repeat_ = kNoWrite;
        trace_.port("PO", port, value);
        if (write == last_write_) return;
        last_write_ = write;
    }
    // Every write that reached the GPIO block may have moved a line.
    if (apply_write(static_cast<std::uint16_t>(port - gpio_base_), value) && vcd_ != nullptr)
        sample_vcd();
}

bool SimBoard::write_register(std::uint16_t offset, std::uint32_t value) {
    same_read_port_ = kNoPort;
    if (!GpioBlock::has_register(offset)) return false;
    gpio_.write(offset, value);
    const bool tck = gpio_.tck_line();
    if (tck != tck_) tck_edge(tck);
    return true;
}

void SimBoard::target_edge(bool tck) {
    if (tck) {
        // Cycles are counted even when no target is attached.
        ++counters_.tck_cycles;
        if (target_ != nullptr) target_->rising_edge(gpio_.tms_line(), gpio_.tdi_line());
    } else if (target_ != nullptr) {
        target_->falling_edge();
    }
}

std::uint64_t SimBoard::target_time_ns() const {
    // Multiplying first keeps short times: one cycle at 200 MHz gives 1000 / 200 = 5 ns, where
    // dividing first would give 0.
    return cycles_spent() * 1000u / core_mhz();
}

void SimBoard::set_vcd(VcdWriter* vcd) {
    vcd_ = chain_ != nullptr ? vcd : nullptr;
    choose_paths();
    if (vcd_ != nullptr) sample_vcd();
}

// Every port write that reached the GPIO block may have moved a line; the
// writer keeps only what changed. The player has no TRST line: it stays
// released.
void SimBoard::sample_vcd() {
    const JtagLines lines{gpio_.tck_line(), gpio_.tms_line(), gpio_.tdi_line(), tdo_line(), true};
    vcd_->sample(target_time_ns(), lines, *chain_);
}

}  // namespace zok::sim

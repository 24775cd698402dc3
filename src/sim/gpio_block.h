// The companion device's GPIO block as the simulated board models it: two
// banks of twenty set/clear registers, lock bits, read-back, and the line
// levels of the four JTAG pins.
#pragma once

#include <array>
#include <cstdint>

namespace zok::sim {

inline constexpr unsigned GPIO_REGISTERS = 20;
inline constexpr std::uint16_t REG_OUT_VAL = 0x00;
inline constexpr std::uint16_t REG_OUT_EN = 0x04;
inline constexpr std::uint16_t REG_OUT_OD_EN = 0x08;
inline constexpr std::uint16_t REG_OUT_INVRT = 0x0C;
inline constexpr std::uint16_t REG_OUT_AUX1 = 0x10;
inline constexpr std::uint16_t REG_OUT_AUX2 = 0x14;
inline constexpr std::uint16_t REG_PU_EN = 0x18;
inline constexpr std::uint16_t REG_PD_EN = 0x1C;
inline constexpr std::uint16_t REG_IN_EN = 0x20;
inline constexpr std::uint16_t REG_IN_INV_EN = 0x24;
inline constexpr std::uint16_t REG_READ_BACK = 0x30;
inline constexpr std::uint16_t REG_LOCK_EN = 0x3C;

// GPIO numbers of the JTAG lines.
inline constexpr unsigned GPIO_TCK = 6;
inline constexpr unsigned GPIO_TMS = 5;
inline constexpr unsigned GPIO_TDI = 27;
inline constexpr unsigned GPIO_TDO = 25;

// A pin's bit within its bank.
constexpr unsigned bit_of(unsigned gpio) {
    return 1u << (gpio & 15u);
}

// Levels of the JTAG lines when nothing drives them, and which lines of each
// bank are JTAG lines.
inline constexpr unsigned JTAG_UNDRIVEN[2] = {bit_of(GPIO_TMS), bit_of(GPIO_TDI)};
inline constexpr unsigned JTAG_LINES[2] = {bit_of(GPIO_TCK) | bit_of(GPIO_TMS),
                                           bit_of(GPIO_TDI) | bit_of(GPIO_TDO)};

class GpioBlock {
  public:
    GpioBlock() {
        update_line(0);
        update_line(1);
    }

    // Offset within the block (0x00-0xFF). False when no register is there.
    static bool has_register(std::uint16_t offset) {
        return offset <= 0xFF && (offset & 3u) == 0 && (offset & 0x7Fu) <= 0x4C;
    }

    // A write of a register that exists; READ_BACK ignores writes. Inline:
    // it is on the path of every pin drive.
    void write(std::uint16_t offset, std::uint32_t value) {
        const unsigned bank = (offset >> 7) & 1u;
        const unsigned reg_offset = offset & 0x7Fu;
        if (reg_offset == REG_READ_BACK) return;
        unsigned clear = value >> 16;
        unsigned set = value & ~clear & 0xFFFFu;
        if (reg_offset != REG_LOCK_EN) {
            // A locked pin's bit holds in every other register of its bank.
            const unsigned unlocked = ~regs_[bank][REG_LOCK_EN / 4];
            clear &= unlocked;
            set &= unlocked;
        }
        std::uint32_t& reg = regs_[bank][reg_offset / 4];
        reg = (reg | set) & ~clear & 0xFFFFu;
        if (reg_offset <= REG_PU_EN && reg_offset != REG_OUT_OD_EN) update_line(bank);
    }
    // A read of a register that exists; `tdo_line` is the level the chain
    // presents on the TDO line.
    std::uint32_t read(std::uint16_t offset, bool tdo_line) const;

    // Line levels: a pin drives its line when OUT_EN is set and both AUX
    // selects are clear, with OUT_VAL XOR OUT_INVRT. Undriven, TCK is low
    // and TMS and TDI are high (the pull-ups IEEE 1149.1 asks for); any other
    // pin sits at its pull-up (high) or else low.
    bool tck_line() const { return ((lines_[0] >> GPIO_TCK) & 1u) != 0; }
    bool tms_line() const { return ((lines_[0] >> GPIO_TMS) & 1u) != 0; }
    bool tdi_line() const { return ((lines_[1] >> (GPIO_TDI - 16)) & 1u) != 0; }

    std::uint16_t reg(unsigned bank, std::uint16_t offset) const {
        return static_cast<std::uint16_t>(regs_[bank][offset / 4]);
    }

  private:
    // Works the levels of a bank's lines out again after a write that can
    // change them; lines are looked at far more often than written.
    void update_line(unsigned bank) {
        const auto& r = regs_[bank];
        const unsigned driven = r[REG_OUT_EN / 4] & ~r[REG_OUT_AUX1 / 4] & ~r[REG_OUT_AUX2 / 4];
        const unsigned level = r[REG_OUT_VAL / 4] ^ r[REG_OUT_INVRT / 4];
        const unsigned undriven = JTAG_UNDRIVEN[bank] | (r[REG_PU_EN / 4] & ~JTAG_LINES[bank]);
        lines_[bank] = ((driven & level) | (~driven & undriven)) & 0xFFFFu;
    }

    std::array<std::array<std::uint32_t, GPIO_REGISTERS>, 2> regs_{};  // 16 bits used
    std::array<std::uint32_t, 2> lines_{};
};

}  // namespace zok::sim

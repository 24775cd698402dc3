// SPDX-License-Identifier: Apache-2.0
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
        update_bank(0);
        update_bank(1);
    }

    // Offset within the block (0x00-0xFF). False when no register is there.
    static bool has_register(std::uint16_t offset) {
        return offset <= 0xFF && (offset & 3u) == 0 && (offset & 0x7Fu) <= 0x4C;
    }

    // A write of a register that exists; READ_BACK ignores writes. A pin
    // drive writes OUT_VAL, so that write takes the masks the other
    // registers make, worked out when they change; the rest is rare.
    void write(std::uint16_t offset, std::uint32_t value) {
        const unsigned bank = (offset >> 7) & 1u;
        const unsigned reg_offset = offset & 0x7Fu;
        if (reg_offset == REG_OUT_VAL) [[likely]] {
            (void)write_out_val(bank, value);
        } else {
            write_other(bank, reg_offset, value);
        }
    }
    // The same for OUT_VAL alone; gives the bank's new line levels.
    // Clear wins over set, and only unlocked pins (16 bits) change, so the
    // register stays within 16 bits.
    unsigned write_out_val(unsigned bank, std::uint32_t value) {
        Bank& k = banks_[bank];
        const unsigned clear = (value >> 16) & k.unlocked;
        const unsigned set = value & k.unlocked;
        k.regs[0] = (k.regs[0] | set) & ~clear;
        k.lines = (k.regs[0] & k.driven) ^ k.fixed;
        return k.lines;
    }
    // A read of a register that exists; `tdo_line` is the level the chain
    // presents on the TDO line. Inline: the TDO sample reads READ_BACK.
    std::uint32_t read(std::uint16_t offset, bool tdo_line) const {
        const unsigned bank = (offset >> 7) & 1u;
        const unsigned reg_offset = offset & 0x7Fu;
        if (reg_offset == REG_READ_BACK) return read_back(bank, tdo_line);
        const unsigned low = banks_[bank].regs[reg_offset / 4];
        return high_and_low(low);
    }
    std::uint32_t read_back(unsigned bank, bool tdo_line) const {
        const Bank& k = banks_[bank];
        unsigned levels = k.lines;
        // The TDO line is the chain's, whatever its pin is set to.
        if (bank == 1) levels = (levels & ~bit_of(GPIO_TDO)) | (tdo_line ? bit_of(GPIO_TDO) : 0u);
        const unsigned low = (levels ^ k.regs[REG_IN_INV_EN / 4]) & k.regs[REG_IN_EN / 4];
        return high_and_low(low);
    }

    // Line levels: a pin drives its line when OUT_EN is set and both AUX
    // selects are clear, with OUT_VAL XOR OUT_INVRT. Undriven, TCK is low
    // and TMS and TDI are high (the pull-ups IEEE 1149.1 asks for); any other
    // pin sits at its pull-up (high) or else low.
    bool tck_line() const { return ((banks_[0].lines >> GPIO_TCK) & 1u) != 0; }
    bool tms_line() const { return ((banks_[0].lines >> GPIO_TMS) & 1u) != 0; }
    bool tdi_line() const { return ((banks_[1].lines >> (GPIO_TDI - 16)) & 1u) != 0; }

    std::uint16_t reg(unsigned bank, std::uint16_t offset) const {
        return static_cast<std::uint16_t>(banks_[bank].regs[offset / 4]);
    }

  private:
    // A register read: its 16 bits in the low half, their complement in the
    // high half.
    static std::uint32_t high_and_low(unsigned low) { return (low * 0x10001u) ^ 0xFFFF0000u; }

    struct Bank {
        std::array<std::uint32_t, GPIO_REGISTERS> regs{};  // 16 bits used
        unsigned lines = 0;                                // level of every line
        unsigned unlocked = 0;                             // pins whose LOCK_EN is clear
        unsigned driven = 0;                               // pins that drive their line
        // What the lines show besides OUT_VAL: the inversion of the driven
        // pins (OUT_INVRT) and the levels of the lines nobody drives.
        unsigned fixed = 0;
    };

    void write_other(unsigned bank, unsigned reg_offset, std::uint32_t value);
    // Works the masks and the levels of a bank's lines out again after a
    // write of a register other than OUT_VAL.
    void update_bank(unsigned bank);

    std::array<Bank, 2> banks_{};
};

}  // namespace zok::sim

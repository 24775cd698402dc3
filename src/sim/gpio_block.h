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

class GpioBlock {
  public:
    // Offset within the block (0x00-0xFF). False when no register is there.
    static bool has_register(std::uint16_t offset);

    // A write of a register that exists; READ_BACK ignores writes.
    void write(std::uint16_t offset, std::uint32_t value);
    // A read of a register that exists; `tdo_line` is the level the chain
    // presents on the TDO line.
    std::uint32_t read(std::uint16_t offset, bool tdo_line) const;

    // Line levels: a pin drives its line when OUT_EN is set and both AUX
    // selects are clear, with OUT_VAL XOR OUT_INVRT. Undriven, TCK is low
    // and TMS and TDI are high (the pull-ups IEEE 1149.1 asks for).
    bool tck_line() const { return line_of(GPIO_TCK, false); }
    bool tms_line() const { return line_of(GPIO_TMS, true); }
    bool tdi_line() const { return line_of(GPIO_TDI, true); }

    std::uint16_t reg(unsigned bank, std::uint16_t offset) const { return regs_[bank][offset / 4]; }

  private:
    bool driven(unsigned gpio) const;
    bool line_of(unsigned gpio, bool undriven_level) const;
    std::uint16_t line_levels(unsigned bank, std::uint16_t wanted, bool tdo_line) const;

    std::array<std::array<std::uint16_t, GPIO_REGISTERS>, 2> regs_{};
};

}  // namespace zok::sim

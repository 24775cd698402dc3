#include "sim/gpio_block.h"

namespace zok::sim {

namespace {

unsigned bank_of(unsigned gpio) {
    return gpio >= 16 ? 1u : 0u;
}
std::uint16_t bit_of(unsigned gpio) {
    return static_cast<std::uint16_t>(1u << (gpio & 15u));
}

}  // namespace

bool GpioBlock::has_register(std::uint16_t offset) {
    return offset <= 0xFF && (offset & 3u) == 0 && (offset & 0x7Fu) <= 0x4C;
}

void GpioBlock::write(std::uint16_t offset, std::uint32_t value) {
    const unsigned bank = (offset & 0x80u) != 0 ? 1u : 0u;
    const std::uint16_t reg_offset = offset & 0x7Fu;
    if (reg_offset == REG_READ_BACK) return;
    auto clear = static_cast<std::uint16_t>(value >> 16);
    auto set = static_cast<std::uint16_t>(value & ~(value >> 16) & 0xFFFFu);
    if (reg_offset != REG_LOCK_EN) {
        // A locked pin's bit holds in every other register of its bank.
        const auto unlocked = static_cast<std::uint16_t>(~regs_[bank][REG_LOCK_EN / 4]);
        clear &= unlocked;
        set &= unlocked;
    }
    std::uint16_t& reg = regs_[bank][reg_offset / 4];
    reg = static_cast<std::uint16_t>((reg | set) & ~clear);
}

std::uint32_t GpioBlock::read(std::uint16_t offset, bool tdo_line) const {
    const unsigned bank = (offset & 0x80u) != 0 ? 1u : 0u;
    const std::uint16_t reg_offset = offset & 0x7Fu;
    std::uint16_t low = 0;
    if (reg_offset == REG_READ_BACK) {
        const std::uint16_t enabled = regs_[bank][REG_IN_EN / 4];
        low = static_cast<std::uint16_t>(
            (line_levels(bank, enabled, tdo_line) ^ regs_[bank][REG_IN_INV_EN / 4]) & enabled);
    } else {
        low = regs_[bank][reg_offset / 4];
    }
    return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(~low)) << 16) | low;
}

bool GpioBlock::driven(unsigned gpio) const {
    const auto& r = regs_[bank_of(gpio)];
    const std::uint16_t bit = bit_of(gpio);
    return (r[REG_OUT_EN / 4] & bit) != 0 && (r[REG_OUT_AUX1 / 4] & bit) == 0 &&
           (r[REG_OUT_AUX2 / 4] & bit) == 0;
}

bool GpioBlock::line_of(unsigned gpio, bool undriven_level) const {
    if (!driven(gpio)) return undriven_level;
    const auto& r = regs_[bank_of(gpio)];
    const std::uint16_t bit = bit_of(gpio);
    return ((r[REG_OUT_VAL / 4] ^ r[REG_OUT_INVRT / 4]) & bit) != 0;
}

// Levels of the lines of a bank whose input is enabled (the others read 0
// anyway, and a read-back is on the path of every scanned bit). The JTAG
// lines follow their board wiring; the TDO line is the chain's, whatever its
// pin is set to. Any other pin, when undriven, sits at its pull-up (high) or
// else low.
std::uint16_t GpioBlock::line_levels(unsigned bank, std::uint16_t wanted, bool tdo_line) const {
    std::uint16_t levels = 0;
    for (unsigned rest = wanted; rest != 0; rest &= rest - 1) {
        const auto b = static_cast<unsigned>(__builtin_ctz(rest));
        const unsigned gpio = bank * 16 + b;
        bool level = false;
        if (gpio == GPIO_TDO) {
            level = tdo_line;
        } else if (gpio == GPIO_TCK) {
            level = tck_line();
        } else if (gpio == GPIO_TMS) {
            level = tms_line();
        } else if (gpio == GPIO_TDI) {
            level = tdi_line();
        } else {
            level = line_of(gpio, (regs_[bank][REG_PU_EN / 4] & (1u << b)) != 0);
        }
        if (level) levels = static_cast<std::uint16_t>(levels | (1u << b));
    }
    return levels;
}

}  // namespace zok::sim

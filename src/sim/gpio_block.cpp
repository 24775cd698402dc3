// SPDX-License-Identifier: Apache-2.0
#include "sim/gpio_block.h"

namespace zok::sim {

void GpioBlock::write_other(unsigned bank, unsigned reg_offset, std::uint32_t value) {
    if (reg_offset == REG_READ_BACK) return;
    Bank& k = banks_[bank];
    // The high half clears, the low half sets, and clear wins: 0x00030001 clears bits 0 and 1 and
    // sets none.
    unsigned clear = value >> 16;
    unsigned set = value & ~clear & 0xFFFFu;
    if (reg_offset != REG_LOCK_EN) {
        // A locked pin's bit holds in every other register of its bank.
        clear &= k.unlocked;
        set &= k.unlocked;
    }
    std::uint32_t& reg = k.regs[reg_offset / 4];
    reg = (reg | set) & ~clear & 0xFFFFu;
    update_bank(bank);
}

void GpioBlock::update_bank(unsigned bank) {
    Bank& k = banks_[bank];
    const auto& r = k.regs;
    k.unlocked = ~r[REG_LOCK_EN / 4] & 0xFFFFu;
    k.driven = r[REG_OUT_EN / 4] & ~r[REG_OUT_AUX1 / 4] & ~r[REG_OUT_AUX2 / 4] & 0xFFFFu;
    const unsigned undriven =
        (JTAG_UNDRIVEN[bank] | (r[REG_PU_EN / 4] & ~JTAG_LINES[bank])) & ~k.driven & 0xFFFFu;
    // A line is OUT_VAL XOR OUT_INVRT where its pin drives it, its undriven
    // level elsewhere: the two sets of pins are apart, so one XOR does both.
    k.fixed = (r[REG_OUT_INVRT / 4] & k.driven) | undriven;
    k.lines = (r[REG_OUT_VAL / 4] & k.driven) ^ k.fixed;
}

}  // namespace zok::sim

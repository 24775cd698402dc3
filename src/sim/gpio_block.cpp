#include "sim/gpio_block.h"

namespace zok::sim {

std::uint32_t GpioBlock::read(std::uint16_t offset, bool tdo_line) const {
    const unsigned bank = (offset >> 7) & 1u;
    const unsigned reg_offset = offset & 0x7Fu;
    unsigned low = 0;
    if (reg_offset == REG_READ_BACK) {
        // The TDO line is the chain's, whatever its pin is set to.
        unsigned levels = lines_[bank];
        if (bank == 1) levels = (levels & ~bit_of(GPIO_TDO)) | (tdo_line ? bit_of(GPIO_TDO) : 0u);
        low = (levels ^ regs_[bank][REG_IN_INV_EN / 4]) & regs_[bank][REG_IN_EN / 4];
    } else {
        low = regs_[bank][reg_offset / 4];
    }
    return ((~low & 0xFFFFu) << 16) | low;
}

}  // namespace zok::sim

// SPDX-License-Identifier: Apache-2.0
#include "jtag/shift_capture.h"

#include "core/bit_buffer.h"
#include "jtag/clock.h"

namespace zok {

namespace {

std::uint32_t pair_entries() {
    return engine.pair_table.entries == nullptr
               ? 0u
               : (engine.pair_count < engine.pair_table.capacity ? engine.pair_count
                                                                 : engine.pair_table.capacity);
}

// The first entry whose second bit is the replaced bit is marked.
void mark_pair(std::uint32_t bit) {
    const std::uint32_t entries = pair_entries();
    for (std::uint32_t e = 0; e < entries; ++e) {
        if (engine.pair_table.entries[e].second_bit == bit) {
            engine.pair_table.entries[e].hit_mark = 1;
            return;
        }
    }
}

void set_bit(std::uint8_t* data, std::uint32_t bit, std::uint8_t level) {
    const auto mask = static_cast<std::uint8_t>(0x80u >> (bit & 7u));
    data[bit / 8u] =
        static_cast<std::uint8_t>(level != 0 ? (data[bit / 8u] | mask) : (data[bit / 8u] & ~mask));
}

// Only an entry whose two bits both lie in this scan is treated, so no mark
// left by a longer scan reaches outside the merged string.
void fix_first_marked_pair(std::uint16_t bits) {
    const std::uint32_t entries = pair_entries();
    for (std::uint32_t e = 0; e < entries; ++e) {
        const PairEntry& entry = engine.pair_table.entries[e];
        if (entry.hit_mark == 0 || entry.first_bit >= bits || entry.second_bit >= bits) continue;
        const std::uint8_t first =
            bit_of_byte(engine.tdo_buffer.data[entry.first_bit / 8u], entry.first_bit);
        set_bit(engine.tdo_buffer.data, entry.second_bit, first == 0 ? 1 : 0);
        return;
    }
}

}  // namespace

ResultCode shift_capture(std::uint16_t bits) {
    // The merged data goes into tdo_buffer whether or not an operand made it;
    // the write-back copies one byte more than the string holds.
    if (ensure_capacity(engine.tdo_buffer, bits / 8u + 1u) != RESULT_PASS) return RESULT_FILE_ERROR;
    std::uint8_t* merged = engine.tdo_buffer.data;
    const DataPins pins;
    const TckClock tck;
    std::uint8_t rmask = 0;
    std::uint8_t tdi = 0;
    const std::uint32_t last = bits - 1u;
    for (std::uint32_t i = 0; i < bits; ++i) {
        if ((i & 7u) == 0) {
            rmask = buffer_byte(engine.rmask_buffer, i / 8u);
            tdi = buffer_byte(engine.tdi_buffer, i / 8u);
            merged[i / 8u] = 0;
        }
        const std::uint8_t tdo = pins.sample_tdo();
        const std::uint8_t tdi_bit = bit_of_byte(tdi, i);
        std::uint8_t bit = tdo;
        if (bit_of_byte(rmask, i) != 0) {
            bit = tdi_bit;
            mark_pair(i);
        }
        set_bit(merged, i, bit);
        pins.drive_tdi(tdi_bit);
        if (i != last) tck.pulse();
    }
    fix_first_marked_pair(bits);
    return RESULT_PASS;
}

}  // namespace zok

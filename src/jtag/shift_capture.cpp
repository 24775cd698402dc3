// SPDX-License-Identifier: Apache-2.0
#include "jtag/shift_capture.h"

#include "core/bit_buffer.h"
#include "jtag/clock.h"
#include "jtag/shift_compare.h"

namespace zok {

namespace {

std::uint32_t pair_entries() {
    return engine.pair_table.entries == nullptr
               ? 0u
               : (engine.pair_count < engine.pair_table.capacity ? engine.pair_count
                                                                 : engine.pair_table.capacity);
}

// Marks what the loop's replaced bits ask for: for each bit of the scan that
// RMASK replaces, the first entry whose second bit it is. Done after the
// loop, entry by entry, so the loop has no branch on the mask and the work
// is one pass over the table whatever the scan: an entry is the first of
// its second bit when no earlier entry had that second bit.
void mark_replaced_pairs(std::uint16_t bits) {
    const std::uint32_t entries = pair_entries();
    if (entries == 0) return;
    // One bit per possible second bit; cleared again entry by entry.
    static std::uint8_t seen[65536 / 8];
    PairEntry* table = engine.pair_table.entries;
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::uint32_t bit = table[e].second_bit;
        if (bit >= bits) continue;
        const auto flag = static_cast<std::uint8_t>(1u << (bit & 7u));
        if ((seen[bit / 8u] & flag) != 0) continue;
        seen[bit / 8u] = static_cast<std::uint8_t>(seen[bit / 8u] | flag);
        if (bit_of_byte(buffer_byte(engine.rmask_buffer, bit / 8u), bit) != 0)
            table[e].hit_mark = 1;
    }
    for (std::uint32_t e = 0; e < entries; ++e)
        seen[table[e].second_bit / 8u] = 0;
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
    const std::uint32_t last = bits - 1u;
    // The captured and TDI bits are merged under RMASK arithmetically:
    // nothing in the loop branches on the data.
    with_pin_protocol(tck, [&](auto protocol) {
        constexpr PinProtocol P = decltype(protocol)::value;
        constexpr bool fast = P == PinProtocol::fast;
        unsigned rmask = 0;
        unsigned tdi = 0;
        unsigned byte = 0;  // the merged bits of the current byte so far
        for (std::uint32_t i = 0; i < bits; ++i) {
            if ((i & 7u) == 0) {
                rmask = buffer_byte(engine.rmask_buffer, i / 8u);
                tdi = buffer_byte(engine.tdi_buffer, i / 8u);
            }
            const unsigned at = 7u - (i & 7u);
            const unsigned tdo = sample_tdo_bit_as<fast>(pins);
            const unsigned tdi_bit = (tdi >> at) & 1u;
            const unsigned bit = tdo ^ ((tdo ^ tdi_bit) & (rmask >> at) & 1u);
            byte |= bit << at;
            pins.drive_tdi_as<fast>(static_cast<std::uint8_t>(tdi_bit));
            if (at == 0) {
                merged[i / 8u] = static_cast<std::uint8_t>(byte);
                byte = 0;
            }
            if (i != last) tck.pulse_as<P>();
        }
        // A partial last byte, its bits after the last one 0.
        if ((bits & 7u) != 0) merged[bits / 8u] = static_cast<std::uint8_t>(byte);
    });
    mark_replaced_pairs(bits);
    fix_first_marked_pair(bits);
    return RESULT_PASS;
}

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
#include "jtag/shift_out.h"

#include "core/bit_buffer.h"
#include "core/opcodes.h"
#include "jtag/clock.h"

namespace zok {

namespace {

const Buffer& pattern_of(std::uint8_t kind) {
    switch (kind) {
        case HIR:
            return engine.hir_data;
        case TIR:
            return engine.tir_data;
        case HDR:
            return engine.hdr_data;
        default:
            return engine.tdr_data;
    }
}

// Drives bits 0 to bits - 1, clocking every one but the last.
void drive_bits(const Buffer& source, std::uint16_t bits) {
    if (bits == 0) return;
    const DataPins pins;
    const TckClock tck;
    const std::uint32_t last = bits - 1u;
    with_pin_protocol(tck, [&](auto protocol) {
        constexpr PinProtocol P = decltype(protocol)::value;
        std::uint8_t byte = 0;
        for (std::uint32_t i = 0;; ++i) {
            if ((i & 7u) == 0) byte = buffer_byte(source, i / 8u);
            pins.drive_tdi_as<P == PinProtocol::fast>(bit_of_byte(byte, i));
            if (i == last) return;
            tck.pulse_as<P>();
        }
    });
}

}  // namespace

void shift_header_trailer(std::uint8_t kind, std::uint16_t bits) {
    drive_bits(pattern_of(kind), bits);
}

ResultCode shift_out(std::uint16_t bits) {
    drive_bits(engine.tdi_buffer, bits);
    // A cascaded scan stays in the shift state: nothing else will clock the
    // last bit before the next scan continues the chain.
    if (bits != 0 && (engine.flow_flags & FLOW_CASCADE) != 0) pulse_tck();
    return RESULT_PASS;
}

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
#include "jtag/shift_compare.h"

#include <cstring>

#include "core/bit_buffer.h"
#include "core/console.h"
#include "core/scan_report.h"
#include "jtag/clock.h"

namespace zok {

namespace {

// Display mode: a MASK operand whose bytes are all zero asks for the
// captured value to be printed instead of checked.
bool display_mode(std::uint16_t bits) {
    const std::uint32_t n = bytes_for_bits(bits);
    if (n == 0) return true;
    if ((engine.scan_flags & SCAN_HAS_MASK) == 0) return false;
    for (std::uint32_t k = 0; k < n; ++k) {
        if (buffer_byte(engine.mask_buffer, k) != 0) return false;
    }
    return true;
}

std::uint8_t reversed(std::uint8_t byte) {
    std::uint8_t r = 0;
    for (unsigned b = 0; b < 8; ++b) {
        r = static_cast<std::uint8_t>(r | (((static_cast<unsigned>(byte) >> b) & 1u) << (7u - b)));
    }
    return r;
}

// The captured string as one hexadecimal number whose least significant bit
// is the first bit shifted out.
void print_display(std::uint16_t bits) {
    console_printf("Display Data: 0x");
    for (std::uint32_t k = bytes_for_bits(bits); k-- > 0;) {
        console_printf("%.2X", reversed(engine.tdo_buffer.data[k]));
    }
    console_printf("\n\n");
}

}  // namespace

ResultCode shift_compare(std::uint16_t bits) {
    const bool display = display_mode(bits);
    // Display mode writes the captured bytes into tdo_buffer.
    if (display && ensure_capacity(engine.tdo_buffer, bytes_for_bits(bits)) != RESULT_PASS) {
        return RESULT_FILE_ERROR;
    }
    const bool has_tdo = (engine.scan_flags & SCAN_HAS_TDO) != 0;
    const bool has_mask = (engine.scan_flags & SCAN_HAS_MASK) != 0;
    const bool cascade = (engine.flow_flags & FLOW_CASCADE) != 0;
    const DataPins pins;
    const TckClock tck;
    // Every bit read is kept, whatever the mode: a compare that differs
    // shows what came out, and display mode prints it. Nothing in the loop
    // branches on the data: the bit read is shifted into its byte, the TDI
    // level shifted out of its byte, and the byte compared once it is whole.
    // Gives where the bits read differ from the expected ones under the
    // mask, gathered a byte at a time.
    const unsigned differs = with_pin_protocol(tck, [&](auto protocol) {
        constexpr PinProtocol P = decltype(protocol)::value;
        constexpr bool fast = P == PinProtocol::fast;
        unsigned differ = 0;
        std::uint32_t i = 0;
        for (std::uint32_t k = 0; i < bits; ++k) {
            // Without TDO nothing is compared: a zero mask says so once a byte.
            const unsigned mask =
                has_tdo ? (has_mask ? buffer_byte(engine.mask_buffer, k) : 0xFFu) : 0x00u;
            const unsigned expected = has_tdo ? buffer_byte(engine.tdo_buffer, k) : 0u;
            unsigned tdi = buffer_byte(engine.tdi_buffer, k);
            const unsigned n = bits - i < 8u ? bits - i : 8u;  // bits of the scan in this byte
            i += n;
            // Every bit is clocked here but the scan's last, which waits for
            // the caller's clock unless the chain goes on (cascade).
            const unsigned clocked = i == bits ? n - 1u : n;
            unsigned captured = 0;
            for (unsigned j = 0; j < clocked; ++j) {
                captured = (captured << 1) | sample_tdo_bit_as<fast>(pins);
                pins.drive_tdi_as<fast>(static_cast<std::uint8_t>((tdi >> 7) & 1u));
                tdi <<= 1;
                tck.pulse_as<P>();
            }
            if (clocked != n) {
                captured = (captured << 1) | sample_tdo_bit_as<fast>(pins);
                pins.drive_tdi_as<fast>(static_cast<std::uint8_t>((tdi >> 7) & 1u));
                if (cascade) tck.pulse_as<P>();
            }
            // Captured bit i at bit 7 - (i mod 8); the bits after a partial
            // last byte's are 0 and take no part in the compare.
            captured <<= 8u - n;
            compare_read[k] = static_cast<std::uint8_t>(captured);
            differ |= (captured ^ expected) & mask & (0xFFu & ~(0xFFu >> n));
        }
        return differ;
    });
    if (display) {
        if (bits > 0) std::memcpy(engine.tdo_buffer.data, compare_read, bytes_for_bits(bits));
        print_display(bits);
    }
    const bool ucode_check = (engine.flow_flags & FLOW_UCODE_CHECK) != 0;
    if (ucode_check)
        engine.flow_flags = static_cast<std::uint16_t>(engine.flow_flags & ~FLOW_UCODE_CHECK);
    if (differs != 0) {
        report_compare_failure(bits);
        if (!ucode_check) return RESULT_VERIFY_FAIL;
        console_printf("USERCODE verification failed.  Continue programming......\n\n");
        // This file goes on, so the USERCODE read is shown now.
        print_failure_report(true);
        scan_report.failed = false;
        return RESULT_PASS;
    }
    if (!ucode_check) return RESULT_PASS;
    console_printf("USERCODE verification passed.  Programming aborted. \n\n");
    return RESULT_USERCODE_MATCH;
}

}  // namespace zok

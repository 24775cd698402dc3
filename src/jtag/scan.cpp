// SPDX-License-Identifier: Apache-2.0
#include "jtag/scan.h"

#include "core/bit_buffer.h"
#include "core/byte_source.h"
#include "core/opcodes.h"
#include "core/scan_report.h"
#include "jtag/clock.h"
#include "jtag/scan_operands.h"
#include "jtag/shift_capture.h"
#include "jtag/shift_compare.h"
#include "jtag/shift_out.h"
#include "jtag/tap.h"

namespace zok {

namespace {

// The walks, padding and end state of one register kind: the IR for SIR,
// the DR for SDR and SDR_CHAINED.
struct ScanKind {
    TapState pause;
    TapState shift;
    std::uint8_t header;
    std::uint8_t trailer;
    std::uint16_t header_bits;
    std::uint16_t trailer_bits;
    TapState end_state;
};

ScanKind kind_of(std::uint8_t opcode) {
    if (opcode == SIR) {
        return {IRPAUSE, IRSHIFT, HIR, TIR, engine.hir_bits, engine.tir_bits, engine.end_ir_state};
    }
    return {DRPAUSE, DRSHIFT, HDR, TDR, engine.hdr_bits, engine.tdr_bits, engine.end_dr_state};
}

// The header's last bit is clocked before the first data bit is driven.
void shift_header(const ScanKind& kind) {
    if (kind.header_bits == 0) return;
    shift_header_trailer(kind.header, kind.header_bits);
    pulse_tck();
}

// One clock for the data's last bit, then the trailer, whose last bit the
// exit walk clocks.
void shift_trailer(const ScanKind& kind) {
    if (kind.trailer_bits == 0) return;
    pulse_tck();
    shift_header_trailer(kind.trailer, kind.trailer_bits);
}

void enter_shift_state(std::uint8_t opcode, const ScanKind& kind) {
    const bool cascade = (engine.flow_flags & FLOW_CASCADE) != 0;
    if (opcode == SIR) {
        if (cascade) {
            tap_goto(IRSHIFT);
            return;
        }
    } else {
        // A cascaded chain of DR scans shifts on without walk or header.
        if (engine.current_state == DRSHIFT) return;
        if (cascade) {
            const bool from_pause = engine.current_state == DRPAUSE;
            tap_goto(DRSHIFT);
            if (from_pause) shift_header(kind);
            return;
        }
    }
    tap_goto(kind.pause);
    tap_goto(kind.shift);
    shift_header(kind);
}

// Copies `bytes` bytes between the two scan buffers, growing the target;
// data beyond the source reads as ones.
ResultCode copy_buffer(const Buffer& from, Buffer& to, std::uint32_t bytes) {
    if (const ResultCode r = ensure_capacity(to, bytes); r != RESULT_PASS) return r;
    for (std::uint32_t k = 0; k < bytes; ++k)
        to.data[k] = buffer_byte(from, k);
    return RESULT_PASS;
}

// Read-modify-write in two passes with no Update-xR between them: the first
// captures and merges, the second shifts the merged data back in.
ResultCode write_back(const ScanKind& kind) {
    const std::uint16_t bits = engine.scan_bits;
    if (const ResultCode r = shift_capture(bits); r != RESULT_PASS) return r;
    shift_trailer(kind);
    tap_goto(kind.pause);
    tap_goto(kind.shift);
    shift_header(kind);
    if (const ResultCode r = copy_buffer(engine.tdo_buffer, engine.tdi_buffer, bits / 8u + 1u);
        r != RESULT_PASS) {
        return r;
    }
    engine.scan_flags =
        static_cast<std::uint16_t>(engine.scan_flags & ~(SCAN_HAS_RMASK | SCAN_HAS_TDO));
    return shift_out(bits);
}

// Under RETRYMODE 3 a failed compare is tried again, each time after
// leaving the shift state, waiting a millisecond in Run-Test/Idle and
// entering it afresh, so the device captures anew.
ResultCode compare(const ScanKind& kind) {
    const std::uint16_t bits = engine.scan_bits;
    ++scan_report.compares;
    ResultCode result = shift_compare(bits);
    for (int retry = 0;
         result == RESULT_VERIFY_FAIL && engine.retry_mode == 3 && retry < COMPARE_RETRIES;
         ++retry) {
        shift_trailer(kind);
        tap_goto(kind.end_state);
        tap_goto(IDLE);
        wait_delay(1000);
        tap_goto(kind.pause);
        tap_goto(kind.shift);
        shift_header(kind);
        ++scan_report.compares;
        result = shift_compare(bits);
    }
    return result;
}

}  // namespace

ResultCode execute_scan(std::uint8_t opcode) {
    report_scan_start(opcode);
    engine.scan_bits = static_cast<std::uint16_t>(read_number());
    engine.scan_flags =
        static_cast<std::uint16_t>(engine.scan_flags & ~(SCAN_CHAINED | SCAN_IR | SCAN_DR));
    std::uint16_t kind_flags = SCAN_DR;
    if (opcode == SIR) kind_flags = SCAN_IR;
    if (opcode == SDR_CHAINED) kind_flags = SCAN_DR | SCAN_CHAINED;
    engine.scan_flags = static_cast<std::uint16_t>(engine.scan_flags | kind_flags);

    const ScanKind kind = kind_of(opcode);
    enter_shift_state(opcode, kind);
    if (read_scan_operands() != RESULT_PASS) return RESULT_FILE_ERROR;

    ResultCode result = RESULT_PASS;
    if ((engine.scan_flags & SCAN_HAS_RMASK) != 0) {
        result = write_back(kind);
    } else if ((engine.scan_flags & SCAN_HAS_TDO) != 0) {
        result = compare(kind);
    } else {
        result = shift_out(engine.scan_bits);
    }
    if (result == RESULT_FILE_ERROR) return result;

    // After every DR scan tdo_buffer holds the TDI data just shifted, which a
    // later TDO_REUSE compares against.
    if (opcode != SIR && engine.tdo_buffer.data != nullptr) {
        if (copy_buffer(engine.tdi_buffer, engine.tdo_buffer, engine.scan_bits / 8u + 1u) !=
            RESULT_PASS) {
            return RESULT_FILE_ERROR;
        }
    }
    if ((engine.flow_flags & FLOW_CASCADE) == 0) {
        shift_trailer(kind);
        tap_goto(kind.end_state);
    }
    return result;
}

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
#include "interp/header_trailer.h"

#include "core/byte_source.h"
#include "core/opcodes.h"
#include "core/scan_data.h"

namespace zok {

namespace {

// Both members point into the engine, so the length and pattern stored through them outlast the
// call and pad later scans.
struct Definition {
    std::uint16_t* bits;
    Buffer* data;
};

Definition definition_of(std::uint8_t opcode) {
    switch (opcode) {
        case HIR:
            return {&engine.hir_bits, &engine.hir_data};
        case TIR:
            return {&engine.tir_bits, &engine.tir_data};
        case HDR:
            return {&engine.hdr_bits, &engine.hdr_data};
        // TDR lands here, as would any opcode other than the three above, so callers must pass
        // only the four header and trailer opcodes.
        default:
            return {&engine.tdr_bits, &engine.tdr_data};
    }
}

}  // namespace

ResultCode define_header_trailer(std::uint8_t opcode) {
    const auto length = static_cast<std::uint16_t>(read_number());
    engine.scan_bits = length;
    const Definition def = definition_of(opcode);
    *def.bits = length;
    // With length 0 neither pattern nor ENDDATA is read; the zero bit count alone makes scans skip
    // this padding.
    if (length == 0) return RESULT_PASS;

    next_byte();  // the operand byte: never examined
    // Patterns are always plain bytes, also in a COMPRESSED body.
    const bool compressed = (engine.scan_flags & SCAN_COMPRESSED) != 0;
    engine.scan_flags = static_cast<std::uint16_t>(engine.scan_flags & ~SCAN_COMPRESSED);
    ResultCode result = alloc_buffer(opcode, length);
    if (result == RESULT_PASS) result = decode_scan_data(*def.data);
    // Restored before the result is tested, so a failed definition keeps the body's mode too.
    if (compressed)
        engine.scan_flags = static_cast<std::uint16_t>(engine.scan_flags | SCAN_COMPRESSED);
    if (result != RESULT_PASS) return result;
    return next_byte() == ENDDATA ? RESULT_PASS : RESULT_FILE_ERROR;
}

}  // namespace zok

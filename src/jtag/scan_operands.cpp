// SPDX-License-Identifier: Apache-2.0
#include "jtag/scan_operands.h"

#include <cstring>

#include "core/bit_buffer.h"
#include "core/byte_source.h"
#include "core/opcodes.h"
#include "core/scan_data.h"

namespace zok {

namespace {

constexpr std::uint16_t SCAN_OPERAND_FLAGS =
    SCAN_HAS_TDI | SCAN_HAS_TDO | SCAN_HAS_MASK | SCAN_HAS_RMASK;

// Shifting byte by byte one position at a time gives this in closed form:
// the bit leaves its byte after `to_leave` shifts, then crosses a whole byte
// every eight shifts, replacing the contents of every byte it passes. Works
// in O(1) per byte whatever the count (a negative step gives counts near
// 65535).

// SHL: bytes toward index 0. Returns the index where shifting ended.
std::int64_t shift_left_from(std::uint8_t* data, std::int64_t i, std::uint32_t count) {
    const std::uint8_t v = data[i];
    const unsigned to_leave = 8u - static_cast<unsigned>(__builtin_ctz(v));
    if (count < to_leave) {
        data[i] = static_cast<std::uint8_t>(v << count);
        return i;
    }
    data[i] = 0;
    const std::uint32_t rest = count - to_leave;
    const std::int64_t landing = i - 1 - static_cast<std::int64_t>(rest / 8);
    const std::int64_t lowest_passed = landing < 0 ? 0 : landing + 1;
    if (lowest_passed < i)
        std::memset(data + lowest_passed, 0, static_cast<std::size_t>(i - lowest_passed));
    if (landing < 0) return 0;  // moved before bit 0 of the scan: dropped
    data[landing] = static_cast<std::uint8_t>(1u << (rest % 8));
    return landing;
}

// SHR: bytes toward the last index. Returns the index where shifting ended.
std::int64_t shift_right_from(std::uint8_t* data, std::int64_t i, std::int64_t n,
                              std::uint32_t count) {
    const std::uint8_t v = data[i];
    const unsigned to_leave = 32u - static_cast<unsigned>(__builtin_clz(v));  // highest bit + 1
    if (count < to_leave) {
        data[i] = static_cast<std::uint8_t>(v >> count);
        return i;
    }
    data[i] = 0;
    const std::uint32_t rest = count - to_leave;
    const std::int64_t landing = i + 1 + static_cast<std::int64_t>(rest / 8);
    const std::int64_t end_passed = landing < n ? landing : n;
    if (end_passed > i + 1)
        std::memset(data + i + 1, 0, static_cast<std::size_t>(end_passed - i - 1));
    if (landing >= n) return n;  // moved past the last data byte: dropped
    data[landing] = static_cast<std::uint8_t>(0x80u >> (rest % 8));
    return landing;
}

}  // namespace

void shift_tdi_bits(std::uint8_t direction, std::uint16_t count) {
    const std::int64_t n = bytes_for_bits(engine.scan_bits);
    if (count == 0 || n == 0 || engine.tdi_buffer.capacity < n) return;
    std::uint8_t* data = engine.tdi_buffer.data;
    for (std::int64_t i = 0; i < n; ++i) {
        if (data[i] == 0) continue;
        i = direction == SHL ? shift_left_from(data, i, count)
                             : shift_right_from(data, i, n, count);
    }
}

ResultCode read_scan_operands() {
    const bool from_block = (engine.scan_flags & SCAN_FROM_BLOCK) != 0;
    const auto restore_block = [from_block] {
        if (from_block)
            engine.scan_flags = static_cast<std::uint16_t>(engine.scan_flags | SCAN_FROM_BLOCK);
    };
    engine.scan_flags = static_cast<std::uint16_t>(engine.scan_flags & ~SCAN_OPERAND_FLAGS);
    for (;;) {
        const std::uint8_t code = next_byte();
        Buffer* buffer = nullptr;
        std::uint16_t flag = 0;
        switch (code) {
            case TDI:
                buffer = &engine.tdi_buffer;
                flag = SCAN_HAS_TDI;
                break;
            case TDO:
                buffer = &engine.tdo_buffer;
                flag = SCAN_HAS_TDO;
                break;
            case MASK:
                buffer = &engine.mask_buffer;
                flag = SCAN_HAS_MASK;
                break;
            case RMASK:
                buffer = &engine.rmask_buffer;
                flag = SCAN_HAS_RMASK;
                break;
            case TDO_REUSE:
                flag = SCAN_HAS_TDO;
                break;
            case ENDDATA:
                restore_block();
                return RESULT_PASS;
            default:
                // Bit 7 set (also the end of the source) or no operand code.
                restore_block();
                return RESULT_FILE_ERROR;
        }
        // Sized by SCANSIZE, not by this scan's length.
        ResultCode result = alloc_buffer(code, engine.buffer_bits);
        engine.scan_flags = static_cast<std::uint16_t>(engine.scan_flags | flag);
        if (result == RESULT_PASS && buffer != nullptr) result = decode_scan_data(*buffer);
        if (result != RESULT_PASS) {
            restore_block();
            return result;
        }
        if (code == TDI) {
            // A pending shift applies to the first TDI data after it, right
            // before left.
            if ((engine.flow_flags & FLOW_PENDING_SHR) != 0) {
                shift_tdi_bits(SHR, engine.shift_count);
                engine.flow_flags =
                    static_cast<std::uint16_t>(engine.flow_flags & ~FLOW_PENDING_SHR);
            }
            if ((engine.flow_flags & FLOW_PENDING_SHL) != 0) {
                shift_tdi_bits(SHL, engine.shift_count);
                engine.flow_flags =
                    static_cast<std::uint16_t>(engine.flow_flags & ~FLOW_PENDING_SHL);
            }
        }
        restore_block();
    }
}

}  // namespace zok

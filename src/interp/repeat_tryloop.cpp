// SPDX-License-Identifier: Apache-2.0
#include "interp/repeat_tryloop.h"

#include "core/byte_source.h"
#include "core/opcodes.h"
#include "core/scan_report.h"
#include "interp/dispatcher.h"

namespace zok {

namespace {

void set_scan_flags(std::uint16_t bits) {
    engine.scan_flags = static_cast<std::uint16_t>(engine.scan_flags | bits);
}
void clear_scan_flags(std::uint16_t bits) {
    engine.scan_flags = static_cast<std::uint16_t>(engine.scan_flags & ~bits);
}

// Copies `size` bytes of the current source into a body buffer.
ResultCode copy_body(Buffer& body, std::uint16_t size) {
    if (const ResultCode r = ensure_capacity(body, size); r != RESULT_PASS) return r;
    for (std::uint16_t i = 0; i < size; ++i)
        body.data[i] = next_byte();
    return RESULT_PASS;
}

}  // namespace

// Stores the body once, then replays it by rewinding block_pos and calling dispatch_opcodes for
// each pass. With a count of 0 the body is still consumed and checked, but not run.
ResultCode run_repeat_block(std::uint16_t count) {
    engine.shift_count = 0;
    const std::uint16_t size = engine.block_size;
    // Taken before the copy, which moves the source past the body.
    engine.block_origin = source_offset();
    if (const ResultCode r = copy_body(engine.block_buffer, size); r != RESULT_PASS) return r;
    // Testing for size 0 first keeps size - 1 from indexing outside the buffer.
    if (size == 0 || engine.block_buffer.data[size - 1] != ENDBLOCK) return RESULT_FILE_ERROR;

    engine.flow_flags = static_cast<std::uint16_t>(engine.flow_flags | FLOW_IN_REPEAT);
    // Set only after the copy, which must still read from the enclosing source. It also stops
    // dispatch_opcodes from expecting a leading compression byte on each pass.
    set_scan_flags(SCAN_FROM_BLOCK);
    engine.repeat_running = true;
    scan_report.repeat_passes = count;
    ResultCode result = RESULT_PASS;
    for (std::uint16_t pass = 0; pass < count; ++pass) {
        engine.block_pos = 0;
        result = dispatch_opcodes();
        // Advanced after the pass, so the first one sees 0: an SHL step of 8 gives shift_count 0,
        // 8, then 16.
        ++engine.repeat_index;
        // A positive result (the USERCODE found) ends only its pass.
        if (result < 0) break;
    }
    // A failed pass leaves through here as well, so the flags never outlive the block.
    engine.repeat_running = false;
    scan_report.repeat_passes = 0;
    clear_scan_flags(SCAN_FROM_BLOCK);
    engine.flow_flags = static_cast<std::uint16_t>(engine.flow_flags & ~FLOW_IN_REPEAT);
    return result;
}

ResultCode run_tryloop(std::uint16_t tries) {
    engine.tryloop_size = static_cast<std::uint16_t>(read_number());
    if (const ResultCode r = alloc_buffer(TRYLOOP_BUFFER_CODE, engine.tryloop_size);
        r != RESULT_PASS) {
        return r;
    }
    engine.tryloop_origin = source_offset();
    // Inside a repeat block this copy reads from block_buffer, because the source flags are
    // switched only afterwards.
    if (const ResultCode r = copy_body(engine.tryloop_buffer, engine.tryloop_size);
        r != RESULT_PASS) {
        return r;
    }

    // A try-loop inside a repeat block reads its own buffer while it runs;
    // the block goes on after it.
    const bool in_block = (engine.scan_flags & SCAN_FROM_BLOCK) != 0;
    set_scan_flags(SCAN_FROM_TRYLOOP);
    clear_scan_flags(SCAN_FROM_BLOCK);
    engine.tryloop_running = true;
    scan_report.tryloop_tries = tries;
    ResultCode result = RESULT_PASS;
    for (std::uint16_t attempt = 0; attempt < tries; ++attempt) {
        engine.tryloop_pos = 0;
        scan_report.tryloop_try = static_cast<std::uint16_t>(attempt + 1u);
        result = dispatch_opcodes();
        // Only a negative result leads to another try: with 3 tries, two failures and then a pass
        // return the pass.
        if (result >= 0) break;
    }
    engine.tryloop_running = false;
    scan_report.tryloop_try = 0;
    // Restored only if it was set on entry; otherwise later opcodes would be fetched from
    // block_buffer instead of the program file.
    if (in_block) set_scan_flags(SCAN_FROM_BLOCK);
    clear_scan_flags(SCAN_FROM_TRYLOOP);
    return result;
}

}  // namespace zok

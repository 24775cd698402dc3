// SPDX-License-Identifier: Apache-2.0
#include "interp/dispatcher.h"

#include "core/byte_source.h"
#include "core/console.h"
#include "core/opcodes.h"
#include "core/scan_report.h"
#include "interp/header_trailer.h"
#include "interp/repeat_tryloop.h"
#include "jtag/clock.h"
#include "jtag/scan.h"
#include "jtag/tap.h"

namespace zok {

namespace {

std::uint16_t read_number16() {
    return static_cast<std::uint16_t>(read_number());
}

// End states and STATE targets name one of the seven TAP states; any other
// code cannot be walked to and makes the body malformed.
bool read_tap_state(TapState* state) {
    std::uint8_t code = next_byte();
    if (code >= TAP_STATE_COUNT) return false;
    *state = static_cast<TapState>(code);
    return true;
}

ResultCode do_state() {
    TapState target = RESET;
    if (!read_tap_state(&target)) return RESULT_FILE_ERROR;
    // Inside a try-loop a repeated STATE DRPAUSE must still update and
    // capture the data register afresh on every try.
    if ((engine.scan_flags & SCAN_FROM_TRYLOOP) != 0 && target == DRPAUSE &&
        engine.current_state == DRPAUSE) {
        tap_goto(DRCAPTURE);
    }
    tap_goto(target);
    return RESULT_PASS;
}

void do_shift_step(std::uint16_t pending_flag) {
    engine.flow_flags = static_cast<std::uint16_t>(engine.flow_flags | pending_flag);
    const auto step = static_cast<std::int8_t>(next_byte());
    engine.shift_count = static_cast<std::uint16_t>(step * engine.repeat_index);
}

ResultCode do_blocksize() {
    // A new block buffer would replace the body being read.
    if (engine.repeat_running) return RESULT_FILE_ERROR;
    if (next_byte() != BLOCKSIZE_SUBCODE) return RESULT_FILE_ERROR;
    engine.block_size = read_number16();
    return alloc_buffer(BLOCKSIZE, engine.block_size);
}

// Carries out one opcode. Sets *done for the opcodes that end the loop.
ResultCode execute_opcode(std::uint8_t opcode, bool* done) {
    switch (opcode) {
        case ENDDR:
            return read_tap_state(&engine.end_dr_state) ? RESULT_PASS : RESULT_FILE_ERROR;
        case ENDIR:
            return read_tap_state(&engine.end_ir_state) ? RESULT_PASS : RESULT_FILE_ERROR;
        case NOP_05:
        case NOP_0A:
            return RESULT_PASS;
        case HIR:
        case TIR:
        case HDR:
        case TDR:
            return define_header_trailer(opcode);
        case SIR:
        case SDR:
        case SDR_CHAINED:
            return execute_scan(opcode);
        case FREQUENCY:
            engine.tck_frequency = tck_frequency_for(read_number());
            return RESULT_PASS;
        case STATE:
            return do_state();
        case SCANSIZE:
            engine.buffer_bits = read_number16();
            return RESULT_PASS;
        case DELAY:
            wait_delay(read_number16());
            return RESULT_PASS;
        case CLOCKS:
            run_clocks(read_number16());
            return RESULT_PASS;
        case SHL:
            do_shift_step(FLOW_PENDING_SHL);
            return RESULT_PASS;
        case SHR:
            do_shift_step(FLOW_PENDING_SHR);
            return RESULT_PASS;
        case SETFLAGS:
            engine.flow_flags = static_cast<std::uint16_t>(engine.flow_flags | read_number16());
            return RESULT_PASS;
        case CLEARFLAGS:
            engine.flow_flags = static_cast<std::uint16_t>(engine.flow_flags & ~read_number16());
            return RESULT_PASS;
        case BLOCKSIZE:
            return do_blocksize();
        case REPEAT:
            // One level of repeat blocks, and only after a BLOCKSIZE of this
            // program file made their buffer.
            if (engine.repeat_running || engine.block_buffer.data == nullptr)
                return RESULT_FILE_ERROR;
            engine.repeat_index = 0;
            return run_repeat_block(read_number16());
        case TRYLOOP:
            if (engine.tryloop_running) return RESULT_FILE_ERROR;
            return run_tryloop(read_number16());
        case RETRYMODE: {
            std::uint8_t mode = next_byte();
            if (mode >= 1 && mode <= 3) engine.retry_mode = mode;
            return RESULT_PASS;
        }
        case UCODECHECK:
            engine.flow_flags = static_cast<std::uint16_t>(engine.flow_flags | FLOW_UCODE_CHECK);
            return RESULT_PASS;
        case PRINT:
            print_from_file(read_number16());
            return RESULT_PASS;
        case COMMENT:
            skip_bytes(read_number16());
            return RESULT_PASS;
        case DIFFPAIRS:
            return read_pair_table(read_number16());
        case ENDBLOCK:
        case ENDFILE:
            *done = true;
            return RESULT_PASS;
        default:
            return RESULT_FILE_ERROR;
    }
}

}  // namespace

std::int16_t tck_frequency_for(std::uint32_t rate_hz) {
    std::uint32_t khz = rate_hz / 1000u;
    if (khz == 1) khz = 1000;
    if (khz > 32767) khz = 32767;
    return static_cast<std::int16_t>(khz);
}

ResultCode dispatch_opcodes() {
    if ((engine.scan_flags & (SCAN_FROM_BLOCK | SCAN_FROM_TRYLOOP)) == 0) {
        const std::uint8_t leading = next_byte();
        if (leading == COMPRESSED) {
            engine.scan_flags = static_cast<std::uint16_t>(engine.scan_flags | SCAN_COMPRESSED);
        } else if (leading == UNCOMPRESSED) {
            engine.scan_flags = static_cast<std::uint16_t>(engine.scan_flags & ~SCAN_COMPRESSED);
        } else {
            return RESULT_FILE_ERROR;
        }
    }
    for (;;) {
        const std::uint8_t opcode = next_byte();
        // Bit 7 set is never an opcode; it also catches the end of the source.
        if ((opcode & 0x80u) != 0) return RESULT_FILE_ERROR;
        bool done = false;
        const ResultCode result = execute_opcode(opcode, &done);
        if (result != RESULT_PASS) return result;
        if (done) return RESULT_PASS;
    }
}

void print_from_file(std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i)
        console_printf("%c", next_byte());
    console_printf("\n");
}

// The text is not run, but its start is kept: svf2zok puts the SVF file and
// line of the next scan there, for the report of a failed compare.
// The rest is taken a block at a time: a byte at a time, the dispatcher's
// pass over a file of long comments ran at a quarter of the integrity pass.
void skip_bytes(std::uint16_t count) {
    std::uint8_t kept[COMMENT_KEPT];
    const std::size_t length = count < COMMENT_KEPT ? count : COMMENT_KEPT;
    next_bytes(kept, length);
    report_comment(kept, length);
    std::uint8_t skipped[4096];
    for (std::size_t left = count - length; left > 0;) {
        const std::size_t take = left < sizeof skipped ? left : sizeof skipped;
        next_bytes(skipped, take);
        left -= take;
    }
}

ResultCode read_pair_table(std::uint16_t count) {
    const ResultCode result = alloc_buffer(DIFFPAIRS, count);
    if (result != RESULT_PASS) return result;
    engine.pair_count = count;
    for (std::uint16_t i = 0; i < count; ++i) {
        engine.pair_table.entries[i].first_bit = read_number16();
        engine.pair_table.entries[i].second_bit = read_number16();
    }
    return RESULT_PASS;
}

}  // namespace zok

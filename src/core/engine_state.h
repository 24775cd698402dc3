// SPDX-License-Identifier: Apache-2.0
// The one global record of interpreter state and the buffer pool that owns
// every heap buffer a program file body causes to be allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zok {

// Signed 8-bit outcome of a program file and of every operation that can fail.
using ResultCode = std::int8_t;
inline constexpr ResultCode RESULT_USERCODE_MATCH = 1;
inline constexpr ResultCode RESULT_PASS = 0;
inline constexpr ResultCode RESULT_VERIFY_FAIL = -1;
inline constexpr ResultCode RESULT_NO_FILE = -2;
inline constexpr ResultCode RESULT_BAD_TYPE = -3;
inline constexpr ResultCode RESULT_FILE_ERROR = -4;
inline constexpr ResultCode RESULT_OPTION_ERROR = -5;
inline constexpr ResultCode RESULT_CRC_ERROR = -6;

// The seven TAP states the engine names; program files carry these codes.
enum TapState : std::uint8_t {
    RESET = 0,
    IDLE = 1,
    IRPAUSE = 2,
    DRPAUSE = 3,
    IRSHIFT = 4,
    DRSHIFT = 5,
    DRCAPTURE = 6,
};
inline constexpr std::uint8_t TAP_STATE_COUNT = 7;

// flow_flags bits.
inline constexpr std::uint16_t FLOW_CASCADE = 0x0002;
inline constexpr std::uint16_t FLOW_IN_REPEAT = 0x0008;
inline constexpr std::uint16_t FLOW_PENDING_SHL = 0x0080;
inline constexpr std::uint16_t FLOW_PENDING_SHR = 0x0100;
inline constexpr std::uint16_t FLOW_UCODE_CHECK = 0x0200;

// scan_flags bits.
inline constexpr std::uint16_t SCAN_CHAINED = 0x0001;
inline constexpr std::uint16_t SCAN_IR = 0x0002;
inline constexpr std::uint16_t SCAN_DR = 0x0004;
inline constexpr std::uint16_t SCAN_COMPRESSED = 0x0008;
inline constexpr std::uint16_t SCAN_HAS_TDI = 0x0010;
inline constexpr std::uint16_t SCAN_HAS_TDO = 0x0020;
inline constexpr std::uint16_t SCAN_HAS_MASK = 0x0040;
inline constexpr std::uint16_t SCAN_FROM_BLOCK = 0x0080;
inline constexpr std::uint16_t SCAN_FROM_TRYLOOP = 0x0200;
inline constexpr std::uint16_t SCAN_HAS_RMASK = 0x8000;

// Buffer code of the try-loop body: a code of its own, not an opcode.
inline constexpr std::uint8_t TRYLOOP_BUFFER_CODE = 0x69;

// A heap buffer that knows its capacity. Bytes beyond what an operation
// wrote are never read: every access is checked against capacity.
struct Buffer {
    std::uint8_t* data = nullptr;
    std::uint32_t capacity = 0;  // bytes
};

struct PairEntry {
    std::uint16_t first_bit = 0;
    std::uint16_t second_bit = 0;
    std::uint8_t hit_mark = 0;
};

struct PairTable {
    PairEntry* entries = nullptr;
    std::uint32_t capacity = 0;  // entries
};

struct EngineState {
    std::uint16_t flow_flags = 0;
    std::uint16_t scan_flags = 0;
    TapState end_dr_state = DRPAUSE;
    TapState end_ir_state = IRPAUSE;
    std::uint16_t hdr_bits = 0;
    std::uint16_t hir_bits = 0;
    std::uint16_t tdr_bits = 0;
    std::uint16_t tir_bits = 0;
    std::uint16_t scan_bits = 0;
    std::int16_t tck_frequency = 1000;  // kHz
    std::uint16_t buffer_bits = 0;
    std::uint16_t shift_count = 0;
    std::uint16_t repeat_index = 0;
    std::uint8_t retry_mode = 1;
    std::uint16_t crc_accumulator = 0;
    TapState current_state = RESET;
    std::uint16_t delay_percent = 0;
    Buffer block_buffer;
    std::uint16_t block_pos = 0;
    std::uint16_t block_size = 0;
    std::uint16_t tryloop_pos = 0;
    std::uint16_t tryloop_size = 0;
    Buffer mask_buffer;
    Buffer tdi_buffer;
    Buffer tdo_buffer;
    Buffer hir_data;
    Buffer tir_data;
    Buffer hdr_data;
    Buffer tdr_data;
    Buffer tryloop_buffer;
    Buffer rmask_buffer;
    PairTable pair_table;
    std::uint16_t pair_count = 0;
    bool program_stream_open = false;  // the stream itself lives in the byte source
    std::uint16_t last_alloc_bits = 0;

    // The engine's own record of the constructs whose bodies are being read:
    // flow_flags bits can be changed by SETFLAGS and CLEARFLAGS, these
    // cannot, so no file can make the engine overwrite a running body.
    bool repeat_running = false;
    bool tryloop_running = false;

    // Where in the program file the stored bodies were copied from, so a
    // byte read from one can be named by its offset in the file.
    std::uint64_t block_origin = 0;
    std::uint64_t tryloop_origin = 0;

    // Set when a number ran past its fifth byte: from then on every byte
    // source delivers the end value until the program file ends, so the
    // malformed body stops at the next byte that is checked.
    bool source_poisoned = false;

    // Every TCK cycle driven since the start, for the run report.
    std::uint64_t tck_cycles = 0;
};

// The one instance, reachable by every part of the player.
extern EngineState engine;

// Puts every field back to its start-up value, releasing buffers first.
void engine_reset();

// Creates or re-creates the buffer that belongs to an opcode (or 0x69 for the
// try-loop body). RESULT_FILE_ERROR when the heap refuses; 0 otherwise.
ResultCode alloc_buffer(std::uint8_t code, std::uint16_t size);

// Grows a buffer to at least `bytes`, keeping its contents; fresh bytes are
// 0xFF. Creates it when it does not exist. RESULT_FILE_ERROR when the heap
// refuses.
ResultCode ensure_capacity(Buffer& buffer, std::uint32_t bytes);

// Releases every buffer after a program file; lengths and flags stay.
void free_buffers();

// The allocator behind the pool (malloc semantics; blocks are released with
// std::free). Tests replace it to make allocation fail; nothing on a per-bit
// path goes through it.
using PoolAllocator = void* (*)(std::size_t bytes);
extern PoolAllocator pool_allocator;

}  // namespace zok

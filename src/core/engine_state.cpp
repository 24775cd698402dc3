// SPDX-License-Identifier: Apache-2.0
#include "core/engine_state.h"

#include <cstdlib>
#include <cstring>

#include "core/opcodes.h"

namespace zok {

// Holds the single engine record and manages the heap buffers it points to. Requests by buffer
// code go through alloc_buffer, which either keeps a scan buffer that still fits or replaces the
// old block with one filled with 0xFF, while ensure_capacity grows a buffer without losing its
// contents. Blocks come from pool_allocator and go back through std::free, so a replacement
// allocator must return memory that std::free accepts.
EngineState engine;
PoolAllocator pool_allocator = &std::malloc;

namespace {

// Clearing the pointer makes a second release harmless, since std::free ignores null.
void release(Buffer& buffer) {
    std::free(buffer.data);
    buffer.data = nullptr;
    buffer.capacity = 0;
}

// Releases the buffer and gives it `bytes` fresh bytes of 0xFF.
ResultCode allocate_anew(Buffer& buffer, std::uint32_t bytes) {
    // The old block goes first, so a refused allocation leaves the buffer empty with capacity 0,
    // not with its former contents.
    release(buffer);
    auto* data = static_cast<std::uint8_t*>(pool_allocator(bytes));
    if (data == nullptr) return RESULT_FILE_ERROR;
    std::memset(data, 0xFF, bytes);
    buffer.data = data;
    buffer.capacity = bytes;
    return RESULT_PASS;
}

std::uint32_t bit_buffer_bytes(std::uint16_t bits) {
    // Rounds down and adds two, so there is at least one byte beyond the data: 9 bits give 3
    // bytes, 16 bits give 4.
    return bits / 8u + 2u;
}

// The rule shared by the four scan buffers: one that exists and was sized for
// the current last_alloc_bits survives with its contents.
ResultCode alloc_scan_buffer(Buffer& buffer, std::uint16_t size) {
    if (buffer.data != nullptr && size == engine.last_alloc_bits) return RESULT_PASS;
    ResultCode result = allocate_anew(buffer, bit_buffer_bytes(size));
    // Recorded even after a failure; the null data pointer still makes the next request for that
    // buffer allocate.
    engine.last_alloc_bits = size;
    return result;
}

}  // namespace

void engine_reset() {
    // Must precede the assignment, which overwrites the only pointers to the blocks and would leak
    // them.
    free_buffers();
    engine = EngineState{};
}

ResultCode alloc_buffer(std::uint8_t code, std::uint16_t size) {
    switch (code) {
        case TDI: {
            if (engine.tdi_buffer.data != nullptr && size == engine.last_alloc_bits) {
                return RESULT_PASS;
            }
            ResultCode result = alloc_scan_buffer(engine.tdi_buffer, size);
            if (result != RESULT_PASS) return result;
            // The TDO buffer always exists beside the TDI buffer: it receives
            // the copy of the TDI data after every DR scan.
            return alloc_scan_buffer(engine.tdo_buffer, size);
        }
        case TDO:
        case TDO_REUSE:
            return alloc_scan_buffer(engine.tdo_buffer, size);
        case MASK:
            return alloc_scan_buffer(engine.mask_buffer, size);
        case RMASK:
            return alloc_scan_buffer(engine.rmask_buffer, size);
        case HIR:
            return allocate_anew(engine.hir_data, bit_buffer_bytes(size));
        case TIR:
            return allocate_anew(engine.tir_data, bit_buffer_bytes(size));
        case HDR:
            return allocate_anew(engine.hdr_data, bit_buffer_bytes(size));
        case TDR:
            return allocate_anew(engine.tdr_data, bit_buffer_bytes(size));
        case BLOCKSIZE:
            // The unsigned 2 keeps the sum from wrapping at 16 bits: size 65535 asks for 65537
            // bytes.
            return allocate_anew(engine.block_buffer, size + 2u);
        case TRYLOOP_BUFFER_CODE:
            return allocate_anew(engine.tryloop_buffer, size + 2u);
        case DIFFPAIRS: {
            // Emptying the table before allocating means a failure leaves no dangling pointer
            // behind.
            std::free(engine.pair_table.entries);
            engine.pair_table = PairTable{};
            // At least one entry, so that a table of zero pairs still exists.
            std::size_t entries = size == 0 ? 1u : size;
            auto* table = static_cast<PairEntry*>(pool_allocator(entries * sizeof(PairEntry)));
            if (table == nullptr) return RESULT_FILE_ERROR;
            std::memset(static_cast<void*>(table), 0, entries * sizeof(PairEntry));
            engine.pair_table.entries = table;
            engine.pair_table.capacity = static_cast<std::uint32_t>(entries);
            return RESULT_PASS;
        }
        // A code that owns no buffer succeeds without allocating.
        default:
            return RESULT_PASS;
    }
}

ResultCode ensure_capacity(Buffer& buffer, std::uint32_t bytes) {
    if (bytes == 0 || (buffer.data != nullptr && buffer.capacity >= bytes)) return RESULT_PASS;
    // The old block is freed only after the new one exists, so on failure the buffer keeps its
    // data and capacity.
    auto* data = static_cast<std::uint8_t*>(pool_allocator(bytes));
    if (data == nullptr) return RESULT_FILE_ERROR;
    std::uint32_t kept = buffer.data != nullptr ? buffer.capacity : 0;
    if (kept > 0) std::memcpy(data, buffer.data, kept);
    // Cannot underflow, because an existing buffer reaches this point only when smaller than
    // requested: growing 4 bytes to 10 copies 4 and fills 6.
    std::memset(data + kept, 0xFF, bytes - kept);
    std::free(buffer.data);
    buffer.data = data;
    buffer.capacity = bytes;
    return RESULT_PASS;
}

void free_buffers() {
    release(engine.block_buffer);
    release(engine.mask_buffer);
    release(engine.tdi_buffer);
    release(engine.tdo_buffer);
    release(engine.hir_data);
    release(engine.tir_data);
    release(engine.hdr_data);
    release(engine.tdr_data);
    release(engine.rmask_buffer);
    release(engine.tryloop_buffer);
    std::free(engine.pair_table.entries);
    engine.pair_table = PairTable{};
}

}  // namespace zok

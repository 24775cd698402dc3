// SPDX-License-Identifier: Apache-2.0
// The buffer pool's allocation rules.
#include "core/engine_state.h"

#include <gtest/gtest.h>

#include "core/opcodes.h"
#include "support/sim_fixture.h"

namespace zok::test {
namespace {

using BufferPool = SimFixture;

TEST_F(BufferPool, StartUpValues) {
    EXPECT_EQ(engine.end_dr_state, DRPAUSE);
    EXPECT_EQ(engine.end_ir_state, IRPAUSE);
    EXPECT_EQ(engine.tck_frequency, 1000);
    EXPECT_EQ(engine.retry_mode, 1);
    EXPECT_EQ(engine.current_state, RESET);
    // The fields are ORed together, so a single set bit in one of them fails the check.
    EXPECT_EQ(engine.flow_flags | engine.scan_flags | engine.buffer_bits | engine.last_alloc_bits,
              0);
    EXPECT_EQ(engine.tdi_buffer.data, nullptr);
    EXPECT_EQ(engine.pair_table.entries, nullptr);
}

TEST_F(BufferPool, ScanBuffersAreKeptWhileTheSizeHolds) {
    ASSERT_EQ(alloc_buffer(TDI, 100), RESULT_PASS);
    // The capacity is bits / 8 + 2 in whole numbers: 100 bits give 12 + 2 = 14, and the 200 bits
    // further down give 25 + 2 = 27.
    EXPECT_EQ(engine.tdi_buffer.capacity, 14u);
    EXPECT_EQ(engine.tdo_buffer.capacity, 14u);  // created beside the TDI buffer
    EXPECT_EQ(engine.last_alloc_bits, 100);
    engine.tdi_buffer.data[0] = 0xA5;
    engine.tdo_buffer.data[0] = 0x5A;
    std::uint8_t* tdi = engine.tdi_buffer.data;

    // The same length again must hand back the same memory with its contents, so pointers taken
    // earlier stay valid.
    ASSERT_EQ(alloc_buffer(TDI, 100), RESULT_PASS);
    EXPECT_EQ(engine.tdi_buffer.data, tdi);
    EXPECT_EQ(engine.tdi_buffer.data[0], 0xA5);

    // The length matches last_alloc_bits, yet the mask buffer is created because it did not exist;
    // its neighbours are left alone.
    ASSERT_EQ(alloc_buffer(MASK, 100), RESULT_PASS);
    EXPECT_EQ(engine.mask_buffer.capacity, 14u);
    EXPECT_EQ(engine.tdi_buffer.data[0], 0xA5);
    EXPECT_EQ(engine.tdo_buffer.data[0], 0x5A);

    // A new size re-creates only the buffer asked for; the TDO buffer beside
    // a re-created TDI buffer survives because last_alloc_bits now matches.
    ASSERT_EQ(alloc_buffer(TDI, 200), RESULT_PASS);
    EXPECT_EQ(engine.tdi_buffer.capacity, 27u);
    // TDO and mask still have room for 100 bits only, so code must go by each buffer's own
    // capacity and not by last_alloc_bits.
    EXPECT_EQ(engine.tdo_buffer.capacity, 14u);
    EXPECT_EQ(engine.tdo_buffer.data[0], 0x5A);
    EXPECT_EQ(engine.mask_buffer.capacity, 14u);
}

TEST_F(BufferPool, PatternBodyAndPairBuffersAreAlwaysNew) {
    ASSERT_EQ(alloc_buffer(TDR, 8), RESULT_PASS);
    engine.tdr_data.data[0] = 0x12;
    // Same length as before, but the 0x12 written above must be gone: this kind of buffer is not
    // reused.
    ASSERT_EQ(alloc_buffer(TDR, 8), RESULT_PASS);
    EXPECT_EQ(engine.tdr_data.capacity, 3u);
    EXPECT_EQ(engine.tdr_data.data[0], 0xFF);  // fresh bytes are ones
    // These buffers do not record their length, so they cannot make a later TDI request look like
    // one of unchanged size.
    EXPECT_EQ(engine.last_alloc_bits, 0);

    ASSERT_EQ(alloc_buffer(BLOCKSIZE, 10), RESULT_PASS);
    EXPECT_EQ(engine.block_buffer.capacity, 12u);
    ASSERT_EQ(alloc_buffer(TRYLOOP_BUFFER_CODE, 5), RESULT_PASS);
    EXPECT_EQ(engine.tryloop_buffer.capacity, 7u);

    ASSERT_EQ(alloc_buffer(DIFFPAIRS, 3), RESULT_PASS);
    ASSERT_GE(engine.pair_table.capacity, 3u);
    // Pair entries start as zeros, unlike the byte buffers, which start as ones.
    for (unsigned i = 0; i < 3; ++i) {
        const PairEntry& e = engine.pair_table.entries[i];
        EXPECT_EQ(e.first_bit | e.second_bit | e.hit_mark, 0);
    }
}

// Such a code counts as success, and its length of 64 must not be recorded either.
TEST_F(BufferPool, CodesWithoutABufferChangeNothing) {
    for (std::uint8_t code : {ENDDATA, SIR, std::uint8_t{0x00}}) {
        ASSERT_EQ(alloc_buffer(code, 64), RESULT_PASS);
    }
    EXPECT_EQ(engine.tdi_buffer.data, nullptr);
    EXPECT_EQ(engine.last_alloc_bits, 0);
}

TEST_F(BufferPool, FreeReleasesBuffersButKeepsLengths) {
    alloc_buffer(TDI, 16);
    alloc_buffer(HIR, 8);
    alloc_buffer(DIFFPAIRS, 2);
    // Set by hand, so that the checks below can tell that freeing leaves the lengths alone.
    engine.hir_bits = 8;
    engine.pair_count = 2;
    free_buffers();
    free_buffers();  // a second call finds nothing to do
    EXPECT_EQ(engine.tdi_buffer.data, nullptr);
    // Never requested by name: it came with the TDI buffer and has to go with it.
    EXPECT_EQ(engine.tdo_buffer.data, nullptr);
    EXPECT_EQ(engine.hir_data.data, nullptr);
    EXPECT_EQ(engine.pair_table.entries, nullptr);
    EXPECT_EQ(engine.hir_bits, 8);
    EXPECT_EQ(engine.pair_count, 2);
    EXPECT_EQ(engine.last_alloc_bits, 16);
    // No buffer now exists, so the next allocation happens whatever the size.
    alloc_buffer(TDI, 16);
    EXPECT_NE(engine.tdi_buffer.data, nullptr);
}

TEST_F(BufferPool, GrowingKeepsContentsAndFillsWithOnes) {
    alloc_buffer(TDI, 8);
    engine.tdi_buffer.data[0] = 0x3C;
    // ensure_capacity counts bytes, while alloc_buffer counts bits for TDI.
    ASSERT_EQ(ensure_capacity(engine.tdi_buffer, 40), RESULT_PASS);
    EXPECT_EQ(engine.tdi_buffer.capacity, 40u);
    EXPECT_EQ(engine.tdi_buffer.data[0], 0x3C);
    EXPECT_EQ(engine.tdi_buffer.data[39], 0xFF);
    Buffer none;
    ASSERT_EQ(ensure_capacity(none, 4), RESULT_PASS);
    EXPECT_EQ(none.data[3], 0xFF);
    // This buffer is not part of the engine, so the test owns its memory and releases it.
    std::free(none.data);
}

TEST_F(BufferPool, RefusedAllocationIsAFileError) {
    // Refuses every request, whatever its size. The pointers must then stay null, so that a failed
    // allocation cannot be taken for a usable buffer.
    pool_allocator = [](std::size_t) -> void* { return nullptr; };
    EXPECT_EQ(alloc_buffer(TDI, 8), RESULT_FILE_ERROR);
    EXPECT_EQ(engine.tdi_buffer.data, nullptr);
    EXPECT_EQ(alloc_buffer(DIFFPAIRS, 2), RESULT_FILE_ERROR);
    EXPECT_EQ(engine.pair_table.entries, nullptr);
    Buffer none;
    EXPECT_EQ(ensure_capacity(none, 4), RESULT_FILE_ERROR);
}

}  // namespace
}  // namespace zok::test

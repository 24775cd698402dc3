// SPDX-License-Identifier: Apache-2.0
// The three byte sources and the number encoding.
#include "core/byte_source.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine_state.h"
#include "core/opcodes.h"
#include "core/progress.h"
#include "support/program_builder.h"
#include "support/sim_fixture.h"

namespace zok::test {
namespace {

// Checks that the file, block and try-loop sources deliver their bytes in order and read as 0xFF
// once dry, and that an encoded number takes no more than its own bytes. The helpers fill a
// source, engine.scan_flags picks the one that next_byte reads, and with neither source flag set
// the bytes come from the file. Flags, sizes and positions sit in the shared engine state, so a
// test sets scan_flags itself whenever it moves to another source.
class ByteSource : public SimFixture {
  protected:
    void open_file(const Bytes& bytes) { ASSERT_TRUE(stream_open(write_temp(bytes).c_str())); }
    void store_block(const Bytes& bytes) {
        ASSERT_EQ(alloc_buffer(BLOCKSIZE, static_cast<std::uint16_t>(bytes.size())), RESULT_PASS);
        std::copy(bytes.begin(), bytes.end(), engine.block_buffer.data);
        // The pool gives a block two bytes more than asked for, so block_size, not the capacity,
        // has to mark where the data ends.
        engine.block_size = static_cast<std::uint16_t>(bytes.size());
        engine.block_pos = 0;
    }
    void store_tryloop(const Bytes& bytes) {
        ASSERT_EQ(alloc_buffer(TRYLOOP_BUFFER_CODE, static_cast<std::uint16_t>(bytes.size())),
                  RESULT_PASS);
        std::copy(bytes.begin(), bytes.end(), engine.tryloop_buffer.data);
        engine.tryloop_size = static_cast<std::uint16_t>(bytes.size());
        engine.tryloop_pos = 0;
    }
};

struct NumberCase {
    Bytes bytes;
    std::uint32_t value;
};

// Each byte carries seven bits, lowest group first, and a set top bit announces another byte: 0xAC
// 0x02 is 0x2C + (2 << 7) = 44 + 256 = 300.
TEST_F(ByteSource, NumbersDecode) {
    const NumberCase cases[] = {
        {{0x00}, 0},
        {{0x7F}, 127},
        {{0x80, 0x01}, 128},
        {{0xAC, 0x02}, 300},
        {{0xE8, 0x07}, 1000},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFF},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF},  // bits above 31 are dropped
        {{0x80, 0x00}, 0},                             // more bytes than needed
        {{0x80, 0x80, 0x04}, 65536},
    };
    for (const NumberCase& c : cases) {
        open_file(cat({c.bytes, {0x42}}));
        EXPECT_EQ(read_number(), c.value);
        EXPECT_EQ(next_byte(), 0x42) << "the number consumed exactly its bytes";
    }
}

// The fifth byte still announces another one, so decoding gives up with the value gathered so far:
// 0x81 contributes 1 and the four 0x80 bytes add nothing. The 0x01 and 0x7F left in the file must
// not be delivered afterwards.
TEST_F(ByteSource, OverlongNumberStopsAtTheFifthByteAndDriesEverySource) {
    open_file({0x81, 0x80, 0x80, 0x80, 0x80, 0x01, 0x7F});
    EXPECT_EQ(read_number(), 1u);
    EXPECT_EQ(next_byte(), 0xFF);
    // This block is filled after the failed number and holds an unread byte, so 0xFF below shows
    // that the dry state covers the buffers as well as the file.
    store_block({0x7F});
    engine.scan_flags = SCAN_FROM_BLOCK;
    EXPECT_EQ(next_byte(), 0xFF);
}

// Bytes past the end read as 0xFF, whose top bit asks for yet another byte, so the decoder needs a
// bound of its own to return at all. The value is left unchecked.
TEST_F(ByteSource, NumberCutOffByTheEndOfTheFileEnds) {
    open_file({0x80});
    read_number();
    EXPECT_EQ(next_byte(), 0xFF);
}

// An empty file opens successfully, and reading past its end can be repeated.
TEST_F(ByteSource, EmptyFileGivesOnes) {
    open_file({});
    EXPECT_EQ(next_byte(), 0xFF);
    EXPECT_EQ(next_byte(), 0xFF);
}

TEST_F(ByteSource, BlockAndTryloopBuffersRunDryAtTheirSize) {
    open_file({0x11});
    store_block({0x01, 0x02});
    store_tryloop({0x03});
    engine.scan_flags = SCAN_FROM_BLOCK | SCAN_FROM_TRYLOOP;  // the block comes first
    EXPECT_EQ(next_byte(), 0x01);
    EXPECT_EQ(next_byte(), 0x02);
    // A dry block does not fall through to the try-loop buffer, although that flag is set too, and
    // further reads leave block_pos at 2.
    EXPECT_EQ(next_byte(), 0xFF);
    EXPECT_EQ(next_byte(), 0xFF);
    EXPECT_EQ(engine.block_pos, 2);
    engine.scan_flags = SCAN_FROM_TRYLOOP;
    EXPECT_EQ(next_byte(), 0x03);
    EXPECT_EQ(next_byte(), 0xFF);
    EXPECT_EQ(engine.tryloop_pos, 1);
    engine.scan_flags = 0;
    // Reading from the buffers has not moved the file, so its first byte is still to come.
    EXPECT_EQ(next_byte(), 0x11);
    EXPECT_EQ(next_byte(), 0xFF);
}

TEST_F(ByteSource, SizeThatOutlivesItsBufferReadsNothing) {
    // block_size carried over from an earlier file, with no buffer now.
    engine.block_size = 10;
    engine.scan_flags = SCAN_FROM_BLOCK;
    // The size alone would allow ten reads through a buffer that does not exist; the read must
    // notice this and leave the position alone.
    EXPECT_EQ(next_byte(), 0xFF);
    EXPECT_EQ(engine.block_pos, 0);
}

TEST_F(ByteSource, LargeFileHeldOrStreamedGivesEveryByte) {
    Bytes big(200000);
    // 251 is prime, so the pattern never lines up with a power-of-two buffer size, and a chunk
    // that is lost, repeated or swapped shows up as wrong bytes.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i % 251);
    // Held in memory, then streamed through several read-aheads.
    for (const std::size_t limit : {STREAM_MEMORY_LIMIT, std::size_t{0}}) {
        SCOPED_TRACE(limit);
        stream_detail::memory_limit = limit;
        open_file(big);
        for (std::size_t i = 0; i < big.size(); ++i) {
            ASSERT_EQ(next_byte(), big[i]) << i;
        }
        EXPECT_EQ(next_byte(), 0xFF);
        // Rewinding has to work after the end was reached. One byte is then read singly, so the
        // bulk read starts at offset 1.
        EXPECT_TRUE(stream_rewind());
        EXPECT_EQ(next_byte(), big[0]);
        Bytes rest(big.size() - 1);
        next_bytes(rest.data(), rest.size());
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), big.begin() + 1));
        // stream_getc reports the end as -1, which no data byte can equal, unlike the 0xFF of
        // next_byte.
        EXPECT_EQ(stream_getc(), -1);
        EXPECT_FALSE(stream_changed());
    }
}

// While progress is shown the inline path stops every PROGRESS_STEP bytes
// to look at the clock: every way of reading still sees each byte once, in
// order, at its offset, across the steps and the read-ahead refills, in a
// file held in memory and in a streamed one.
TEST_F(ByteSource, ProgressStepsLoseNoByte) {
    // The odd 123 bytes leave a partial piece after the last full 64 KiB.
    Bytes big(3 * 64 * 1024 + 123);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i % 251);
    const std::size_t held = stream_detail::memory_limit;
    // Put back for the other tests, also when an assertion ends this one.
    struct Restore {
        std::size_t limit;
        ~Restore() {
            stream_detail::memory_limit = limit;
            progress_set_mode(PROGRESS_OFF);
        }
    } restore{held};
    for (const std::size_t limit : {held, std::size_t{0}})
        for (const ProgressMode mode : {PROGRESS_OFF, PROGRESS_LINES}) {
            SCOPED_TRACE(limit == 0 ? "streamed" : "held in memory");
            stream_detail::memory_limit = limit;
            progress_set_mode(mode);
            open_file(big);
            std::size_t at = 0;
            // One round of the three ways to read advances 1 + 5000 + 1 = 5002 bytes, so the bulk
            // reads start at shifting offsets and cross the step and refill boundaries at
            // different places.
            for (unsigned turn = 0; at < big.size(); ++turn) {
                ASSERT_EQ(source_offset(), at) << mode;
                if (turn % 3 == 0) {
                    ASSERT_EQ(next_byte(), big[at]) << at;
                    ++at;
                } else if (turn % 3 == 1) {
                    // Near the end the bulk read shrinks to what is left: after 39 rounds (195078
                    // bytes) and one single byte, 1652 remain.
                    const std::size_t n = std::min<std::size_t>(5000, big.size() - at);
                    Bytes out(n);
                    next_bytes(out.data(), n);
                    ASSERT_TRUE(
                        std::equal(out.begin(), out.end(), big.begin() + static_cast<long>(at)))
                        << at;
                    at += n;
                } else {
                    ASSERT_EQ(stream_getc(), big[at]) << at;
                    ++at;
                }
            }
            EXPECT_EQ(next_byte(), 0xFF);
            // The dry read before this must not count as a byte of the file.
            EXPECT_EQ(source_offset(), big.size());
        }
}

}  // namespace
}  // namespace zok::test

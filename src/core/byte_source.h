// SPDX-License-Identifier: Apache-2.0
// The single way any part of the player reads a program file body: from the
// file, from the stored repeat block, or from the stored try-loop body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine_state.h"

namespace zok {

// A program file of up to this size is read into memory once at open, so
// the bytes the integrity pass checks are the very bytes the body runs.
inline constexpr std::size_t STREAM_MEMORY_LIMIT = std::size_t{32} << 20;

// The program file as a buffered byte stream, read a character at a time.
// A larger regular file is streamed through a fixed read-ahead instead: the
// integrity pass keeps a digest of each 64 KiB block it reads, and the run
// pass uses no byte of a block before it matched (see stream_rewind). A pipe,
// FIFO or device cannot be read twice: it is held, or refused when it holds
// more than the limit (false, and stream_open_too_large).
bool stream_open(const char* path);
// True when the last stream_open refused a file that is not a regular file
// and holds more than can be held in memory.
bool stream_open_too_large();
void stream_close();
int stream_getc();  // the next character, or -1 at the end of the file
// Back to the first byte for the run pass. False when a streamed file's size
// or modification time is no longer what it was at open; from then on each
// read-ahead block of the streamed file is checked against that identity
// and its digest before any of its bytes is used, and a change (a block
// that differs, one more or one fewer, a read error) ends the file's bytes
// (stream_changed): the body gets 0xFF, and a number 0.
bool stream_rewind();
// True once a streamed file was found changed since it was opened.
bool stream_changed();
// Hands out the rest of the read-ahead buffer (refilling it when empty) so a
// whole-file pass needs no per-character call; false at the end of the file.
bool stream_next_chunk(const std::uint8_t** data, std::size_t* length);
// The open file's size in bytes; 0 when it cannot be told.
std::uint64_t stream_size();

// The offset in the program file of the next byte the active source
// delivers; a byte of a stored body counts where the body was copied from.
std::uint64_t source_offset();

namespace stream_detail {
// The unread part of the file in memory or of the read-ahead buffer, up to
// where the inline path must stop; only the byte source moves it.
extern const std::uint8_t* cursor;
extern const std::uint8_t* end;
// The largest file held in memory; tests lower it to stream small files.
extern std::size_t memory_limit;
// Tests only: called at every rewind before anything else, so a test can
// change the file between the integrity pass and the run pass.
extern void (*before_rewind)();
}  // namespace stream_detail

// next_byte for every case the inline path does not take.
std::uint8_t next_byte_slow();

// Fuzz builds only: the work budget that ends legitimately long files (a
// try-loop of thousands of tries that print tens of kilobytes each makes no
// board access at all) counts body bytes as well as primitive calls. The
// tool has no budget; in its builds this is nothing.
#ifdef ZOK_FUZZ_WORK_BUDGET
void fuzz_work(std::size_t units);
#define ZOK_FUZZ_WORK(units) ::zok::fuzz_work(units)
#else
#define ZOK_FUZZ_WORK(units) ((void)0)
#endif

// The next body byte of the active source; 0xFF once that source is exhausted.
// Most bytes come straight from the file with data already read ahead: that
// case costs a few instructions and no call.
inline std::uint8_t next_byte() {
    ZOK_FUZZ_WORK(1);
    if ((engine.scan_flags & (SCAN_FROM_BLOCK | SCAN_FROM_TRYLOOP)) == 0 &&
        !engine.source_poisoned && stream_detail::cursor != stream_detail::end) [[likely]] {
        return *stream_detail::cursor++;
    }
    return next_byte_slow();
}

// Exactly what `count` calls of next_byte would give, stored in order, with
// whole runs copied at once.
void next_bytes(std::uint8_t* out, std::size_t count);

// A variable-length unsigned number: 7-bit groups, least significant first,
// bit 7 set while more bytes follow; at most five bytes. 0 when a streamed
// file was found changed while it was read.
std::uint32_t read_number();

}  // namespace zok

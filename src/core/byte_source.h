// The single way any part of the player reads a program file body: from the
// file, from the stored repeat block, or from the stored try-loop body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine_state.h"

namespace zok {

// The program file as a buffered byte stream, read a character at a time.
bool stream_open(const char* path);
void stream_close();
int stream_getc();  // the next character, or -1 at the end of the file
void stream_rewind();
// Hands out the rest of the read-ahead buffer (refilling it when empty) so a
// whole-file pass needs no per-character call; false at the end of the file.
bool stream_next_chunk(const std::uint8_t** data, std::size_t* length);

// The unread part of the read-ahead buffer; only the byte source moves it.
namespace stream_detail {
extern const std::uint8_t* cursor;
extern const std::uint8_t* end;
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
// bit 7 set while more bytes follow; at most five bytes.
std::uint32_t read_number();

}  // namespace zok

// The single way any part of the player reads a program file body: from the
// file, from the stored repeat block, or from the stored try-loop body.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zok {

// The program file as a buffered byte stream, read a character at a time.
bool stream_open(const char* path);
void stream_close();
int stream_getc();  // the next character, or -1 at the end of the file
void stream_rewind();
// Hands out the rest of the read-ahead buffer (refilling it when empty) so a
// whole-file pass needs no per-character call; false at the end of the file.
bool stream_next_chunk(const std::uint8_t** data, std::size_t* length);

// The next body byte of the active source; 0xFF once that source is exhausted.
std::uint8_t next_byte();

// A variable-length unsigned number: 7-bit groups, least significant first,
// bit 7 set while more bytes follow; at most five bytes.
std::uint32_t read_number();

}  // namespace zok

/*
 * Supplies body bytes from the stored block, else the try-loop body, else the open file, as
 * scan_flags selects. File reads go through one read-ahead buffer whose position stream_getc and
 * stream_next_chunk share, so either continues where the other stopped. An exhausted source yields
 * 0xFF, and after an overlong number next_byte returns only 0xFF until source_poisoned is cleared.
 */
#include "progfile/byte_source.h"

#include <cstdio>

#include "interp/engine_state.h"

namespace zok {

namespace {

// One program file is open at a time; the read-ahead keeps memory constant
// whatever the file's size.
constexpr std::size_t READ_AHEAD = 64 * 1024;
std::FILE* stream_file = nullptr;
std::uint8_t read_ahead[READ_AHEAD];
std::size_t read_pos = 0;
std::size_t read_len = 0;

bool refill() {
    if (stream_file == nullptr) return false;
    read_pos = 0;
    read_len = std::fread(read_ahead, 1, READ_AHEAD, stream_file);
    return read_len > 0;
}

}  // namespace

bool stream_open(const char* path) {
    stream_close();
    stream_file = std::fopen(path, "rb");
    engine.program_stream_open = stream_file != nullptr;
    return stream_file != nullptr;
}

void stream_close() {
    if (stream_file != nullptr) std::fclose(stream_file);
    stream_file = nullptr;
    read_pos = read_len = 0;
    engine.program_stream_open = false;
}

int stream_getc() {
    if (read_pos == read_len && !refill()) return -1;
    return read_ahead[read_pos++];
}

void stream_rewind() {
    if (stream_file == nullptr) return;
    std::rewind(stream_file);
    // Equal positions mark the buffer empty. Without this, bytes read before the rewind would be
    // served ahead of the file's first one.
    read_pos = read_len = 0;
}

bool stream_next_chunk(const std::uint8_t** data, std::size_t* length) {
    if (read_pos == read_len && !refill()) return false;
    *data = read_ahead + read_pos;
    *length = read_len - read_pos;
    // The whole remainder counts as consumed; the caller must finish with it before the next
    // refill overwrites the buffer.
    read_pos = read_len;
    return true;
}

std::uint8_t next_byte() {
    if (engine.source_poisoned) return 0xFF;
    if ((engine.scan_flags & SCAN_FROM_BLOCK) != 0) {
        const Buffer& block = engine.block_buffer;
        if (engine.block_pos >= engine.block_size || engine.block_pos >= block.capacity) {
            return 0xFF;
        }
        return block.data[engine.block_pos++];
    }
    if ((engine.scan_flags & SCAN_FROM_TRYLOOP) != 0) {
        const Buffer& body = engine.tryloop_buffer;
        if (engine.tryloop_pos >= engine.tryloop_size || engine.tryloop_pos >= body.capacity) {
            return 0xFF;
        }
        return body.data[engine.tryloop_pos++];
    }
    int c = stream_getc();
    return c < 0 ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(c);
}

std::uint32_t read_number() {
    std::uint32_t value = 0;
    for (unsigned shift = 0; shift < 35; shift += 7) {
        std::uint8_t byte = next_byte();
        // Bytes 0x85 0x03 give 5 + (3 << 7) = 389. The fifth group is shifted by 28, so only its
        // low four bits survive the cast.
        value |= static_cast<std::uint32_t>((std::uint64_t{byte} & 0x7Fu) << shift);
        if ((byte & 0x80u) == 0) return value;
    }
    // The fifth byte still asks for more: the number has no value and the body
    // is malformed. Every source now runs dry so the next check fails.
    engine.source_poisoned = true;
    return value;
}

}  // namespace zok

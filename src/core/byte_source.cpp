#include "core/byte_source.h"

#include <cstdio>
#include <cstring>

namespace zok {

namespace stream_detail {
const std::uint8_t* cursor = nullptr;
const std::uint8_t* end = nullptr;
}  // namespace stream_detail

namespace {

using stream_detail::cursor;
using stream_detail::end;

// One program file is open at a time; the read-ahead keeps memory constant
// whatever the file's size.
constexpr std::size_t READ_AHEAD = 64 * 1024;
std::FILE* stream_file = nullptr;
std::uint8_t read_ahead[READ_AHEAD];

bool refill() {
    if (stream_file == nullptr) return false;
    const std::size_t length = std::fread(read_ahead, 1, READ_AHEAD, stream_file);
    cursor = read_ahead;
    end = read_ahead + length;
    return length > 0;
}

void drop_read_ahead() {
    cursor = end = read_ahead;
}

// The unread bytes of a stored body; none once its position reaches its
// size or its buffer's end.
std::size_t body_left(const Buffer& body, std::uint16_t pos, std::uint16_t size) {
    const std::uint32_t limit = size < body.capacity ? size : body.capacity;
    return pos < limit ? limit - pos : 0;
}

std::size_t copy_from_body(const Buffer& body, std::uint16_t& pos, std::uint16_t size,
                           std::uint8_t* out, std::size_t count) {
    std::size_t take = body_left(body, pos, size);
    if (take > count) take = count;
    if (take != 0) std::memcpy(out, body.data + pos, take);
    pos = static_cast<std::uint16_t>(pos + take);
    return take;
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
    drop_read_ahead();
    engine.program_stream_open = false;
}

int stream_getc() {
    if (cursor == end && !refill()) return -1;
    return *cursor++;
}

void stream_rewind() {
    if (stream_file == nullptr) return;
    std::rewind(stream_file);
    drop_read_ahead();
}

bool stream_next_chunk(const std::uint8_t** data, std::size_t* length) {
    if (cursor == end && !refill()) return false;
    *data = cursor;
    *length = static_cast<std::size_t>(end - cursor);
    cursor = end;
    return true;
}

std::uint8_t next_byte_slow() {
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

#ifdef ZOK_FUZZ_WORK_BUDGET
// The fuzz platform's own definition takes the place of this one.
__attribute__((weak)) void fuzz_work(std::size_t) {}
#endif

void next_bytes(std::uint8_t* out, std::size_t count) {
    ZOK_FUZZ_WORK(count);
    std::size_t done = 0;
    if (engine.source_poisoned) {
        // Nothing is read: every byte is the end value.
    } else if ((engine.scan_flags & SCAN_FROM_BLOCK) != 0) {
        done = copy_from_body(engine.block_buffer, engine.block_pos, engine.block_size, out, count);
    } else if ((engine.scan_flags & SCAN_FROM_TRYLOOP) != 0) {
        done = copy_from_body(engine.tryloop_buffer, engine.tryloop_pos, engine.tryloop_size, out,
                              count);
    } else {
        while (done < count && (cursor != end || refill())) {
            std::size_t take = static_cast<std::size_t>(end - cursor);
            if (take > count - done) take = count - done;
            std::memcpy(out + done, cursor, take);
            cursor += take;
            done += take;
        }
    }
    // An exhausted source gives the end value from then on.
    if (done < count) std::memset(out + done, 0xFF, count - done);
}

std::uint32_t read_number() {
    std::uint32_t value = 0;
    for (unsigned shift = 0; shift < 35; shift += 7) {
        std::uint8_t byte = next_byte();
        value |= static_cast<std::uint32_t>((std::uint64_t{byte} & 0x7Fu) << shift);
        if ((byte & 0x80u) == 0) return value;
    }
    // The fifth byte still asks for more: the number has no value and the body
    // is malformed. Every source now runs dry so the next check fails.
    engine.source_poisoned = true;
    return value;
}

}  // namespace zok

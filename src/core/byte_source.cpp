// SPDX-License-Identifier: Apache-2.0
#include "core/byte_source.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/progress.h"

namespace zok {

namespace stream_detail {
const std::uint8_t* cursor = nullptr;
const std::uint8_t* end = nullptr;
std::size_t memory_limit = STREAM_MEMORY_LIMIT;
void (*before_rewind)() = nullptr;
}  // namespace stream_detail

namespace {

using stream_detail::cursor;
using stream_detail::end;

// One program file is open at a time. A file held in memory costs its size
// once; a streamed one only the read-ahead, whatever its size.
constexpr std::size_t READ_AHEAD = 64 * 1024;
std::FILE* stream_file = nullptr;  // null while the file is held in memory
std::uint8_t read_ahead[READ_AHEAD];
std::uint8_t* file_bytes = nullptr;  // the whole file, when it is held in memory
std::size_t file_length = 0;

// The bytes at hand (the file in memory, or the read-ahead) begin at file
// offset base_offset and end at filled. While progress is shown, `end`
// stops the inline path every PROGRESS_STEP bytes short of filled, so the
// clock is looked at on the slow path only.
const std::uint8_t* base = nullptr;
const std::uint8_t* filled = nullptr;
std::uint64_t base_offset = 0;
// Stored body bytes read until the next look at the clock: a polling
// try-loop reads no file bytes for a long time.
std::uint32_t body_bytes_to_look = PROGRESS_STEP;

void set_window() {
    end = filled;
    if (progress_mode() != PROGRESS_OFF && filled - cursor > std::ptrdiff_t{PROGRESS_STEP})
        end = cursor + PROGRESS_STEP;
}

// Bytes [first, last) at hand from file offset `offset` on, the cursor at
// the first.
void hold(const std::uint8_t* first, const std::uint8_t* last, std::uint64_t offset) {
    base = cursor = first;
    filled = last;
    base_offset = offset;
    set_window();
}

std::uint64_t stream_offset() {
    if (base == nullptr) return 0;
    return base_offset + static_cast<std::uint64_t>(cursor - base);
}

void look_after_body_bytes(std::size_t count) {
    if (count < body_bytes_to_look) {
        body_bytes_to_look -= static_cast<std::uint32_t>(count);
        return;
    }
    body_bytes_to_look = PROGRESS_STEP;
    progress_update(stream_offset());
}

// What stands for a streamed file's content: a file that is rewritten in
// place or replaced changes its modification time, one that grows or is cut
// its size. Either reads as its error value (the largest size, the earliest
// time) when the file cannot be examined, so a file that disappears changes.
struct FileIdentity {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time{};
    bool operator==(const FileIdentity&) const = default;
};

std::filesystem::path stream_path;
FileIdentity opened_as;
bool guarded = false;  // the run pass of a streamed file
bool changed = false;

FileIdentity identity_of(const std::filesystem::path& path) {
    std::error_code error;
    FileIdentity identity;
    identity.size = std::filesystem::file_size(path, error);
    identity.time = std::filesystem::last_write_time(path, error);
    return identity;
}

// The file's bytes in one read; false (nothing kept) when the heap refuses
// or the file holds more than it did when it was measured.
bool read_whole(std::FILE* file, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(size + 1));
    if (bytes == nullptr) return false;
    const std::size_t length = std::fread(bytes, 1, size + 1, file);
    if (length > size) {
        std::free(bytes);
        std::rewind(file);
        return false;
    }
    file_bytes = bytes;
    file_length = length;
    return true;
}

void drop_read_ahead() {
    hold(read_ahead, read_ahead, 0);
}

bool refill() {
    if (stream_file == nullptr || changed) return false;
    const std::size_t length = std::fread(read_ahead, 1, READ_AHEAD, stream_file);
    // Examined after the read: a write that the bytes just read could hold
    // has already moved the modification time.
    if (length > 0 && guarded && identity_of(stream_path) != opened_as) {
        // Not one byte of the changed file is used, and no stored block
        // either: the body stops at its next check.
        changed = true;
        engine.source_poisoned = true;
        drop_read_ahead();
        return false;
    }
    hold(read_ahead, read_ahead + length, base_offset + static_cast<std::uint64_t>(filled - base));
    return length > 0;
}

// True when a byte is at the cursor: the window moves on, or the
// read-ahead is refilled.
bool stream_has_byte() {
    if (cursor != end) return true;
    if (end != filled) {
        progress_update(stream_offset());
        set_window();
        return true;
    }
    return refill();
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
    // Measured before the file is opened, so a change made while it is
    // open shows at the rewind.
    stream_path = path;
    opened_as = identity_of(stream_path);
    stream_file = std::fopen(path, "rb");
    if (stream_file == nullptr) return false;
    // Only a regular file has a size (every other kind reads as the largest).
    if (opened_as.size <= stream_detail::memory_limit &&
        read_whole(stream_file, static_cast<std::size_t>(opened_as.size))) {
        std::fclose(stream_file);
        stream_file = nullptr;
        hold(file_bytes, file_bytes + file_length, 0);
    }
    engine.program_stream_open = true;
    return true;
}

void stream_close() {
    if (stream_file != nullptr) std::fclose(stream_file);
    stream_file = nullptr;
    std::free(file_bytes);
    file_bytes = nullptr;
    file_length = 0;
    guarded = false;
    changed = false;
    drop_read_ahead();
    engine.program_stream_open = false;
}

int stream_getc() {
    if (!stream_has_byte()) return -1;
    return *cursor++;
}

bool stream_rewind() {
    if (stream_detail::before_rewind != nullptr) stream_detail::before_rewind();
    if (file_bytes != nullptr) {
        hold(file_bytes, file_bytes + file_length, 0);
        return true;
    }
    if (stream_file == nullptr) return true;
    std::rewind(stream_file);
    drop_read_ahead();
    guarded = true;
    if (!changed && identity_of(stream_path) != opened_as) changed = true;
    return !changed;
}

bool stream_changed() {
    return changed;
}

bool stream_next_chunk(const std::uint8_t** data, std::size_t* length) {
    if (cursor == filled && !refill()) return false;
    *data = cursor;
    *length = static_cast<std::size_t>(filled - cursor);
    cursor = end = filled;
    return true;
}

std::uint64_t stream_size() {
    if (file_bytes != nullptr) return file_length;
    // A file that is not a regular one has no size: its error value is the
    // largest.
    if (stream_file == nullptr || opened_as.size == static_cast<std::uintmax_t>(-1)) return 0;
    return static_cast<std::uint64_t>(opened_as.size);
}

std::uint64_t source_offset() {
    if ((engine.scan_flags & SCAN_FROM_BLOCK) != 0) return engine.block_origin + engine.block_pos;
    if ((engine.scan_flags & SCAN_FROM_TRYLOOP) != 0)
        return engine.tryloop_origin + engine.tryloop_pos;
    return stream_offset();
}

std::uint8_t next_byte_slow() {
    if (engine.source_poisoned) return 0xFF;
    if ((engine.scan_flags & SCAN_FROM_BLOCK) != 0) {
        const Buffer& block = engine.block_buffer;
        if (engine.block_pos >= engine.block_size || engine.block_pos >= block.capacity) {
            return 0xFF;
        }
        look_after_body_bytes(1);
        return block.data[engine.block_pos++];
    }
    if ((engine.scan_flags & SCAN_FROM_TRYLOOP) != 0) {
        const Buffer& body = engine.tryloop_buffer;
        if (engine.tryloop_pos >= engine.tryloop_size || engine.tryloop_pos >= body.capacity) {
            return 0xFF;
        }
        look_after_body_bytes(1);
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
        look_after_body_bytes(done);
    } else if ((engine.scan_flags & SCAN_FROM_TRYLOOP) != 0) {
        done = copy_from_body(engine.tryloop_buffer, engine.tryloop_pos, engine.tryloop_size, out,
                              count);
        look_after_body_bytes(done);
    } else {
        while (done < count && stream_has_byte()) {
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

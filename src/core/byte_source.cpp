// SPDX-License-Identifier: Apache-2.0
#include "core/byte_source.h"

#include <chrono>
#include <cstdint>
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
bool too_large = false;  // the last open refused a file that cannot be held

FileIdentity identity_of(const std::filesystem::path& path) {
    std::error_code error;
    FileIdentity identity;
    identity.size = std::filesystem::file_size(path, error);
    identity.time = std::filesystem::last_write_time(path, error);
    return identity;
}

// A size and a time stamp do not stand for a streamed file's content: a
// file rewritten in place with its time set back (cp -p, rsync --inplace,
// touch -r) or a medium that reads back differently keeps both. So the
// integrity pass keeps a digest of every read-ahead block, and the run pass
// checks each block against it before any of its bytes is used: 8 bytes of
// memory per 64 KiB of file.
std::uint64_t* block_digests = nullptr;
std::size_t digest_capacity = 0;
std::size_t digest_count = 0;  // blocks the integrity pass read
std::size_t run_block = 0;     // the next block of the run pass
// Keyed per run, so no file can be made to match another's digests ahead.
std::uint64_t digest_key = 0;

constexpr std::uint64_t DIGEST_MULTIPLIER = 0x9E3779B97F4A7C15u;

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53u;
    h ^= h >> 33;
    return h;
}

// Four lanes take every fourth 8-byte word, so the multiplications do not
// wait for each other. Every step is a bijection of its lane for a given
// word, and so is joining the lanes, so blocks that differ in one word
// always differ; others collide with odds of 2^-64.
std::uint64_t block_digest(const std::uint8_t* data, std::size_t length) {
    std::uint64_t lane[4] = {digest_key ^ (std::uint64_t{length} * DIGEST_MULTIPLIER),
                             digest_key + 1u, digest_key + 2u, digest_key + 3u};
    const auto step = [](std::uint64_t h, const std::uint8_t* at) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        h = (h ^ word) * DIGEST_MULTIPLIER;
        return h ^ (h >> 29);
    };
    std::size_t i = 0;
    for (; length - i >= 32; i += 32) {
        lane[0] = step(lane[0], data + i);
        lane[1] = step(lane[1], data + i + 8);
        lane[2] = step(lane[2], data + i + 16);
        lane[3] = step(lane[3], data + i + 24);
    }
    for (; length - i >= 8; i += 8)
        lane[0] = step(lane[0], data + i);
    std::uint8_t tail[8] = {};
    std::memcpy(tail, data + i, length - i);
    std::uint64_t h = step(lane[0], tail);
    for (int l = 1; l < 4; ++l)
        h = (h * DIGEST_MULTIPLIER) ^ lane[l];
    return mix(h);
}

void release_digests() {
    std::free(block_digests);
    block_digests = nullptr;
    digest_capacity = digest_count = run_block = 0;
}

// Room for the digests of a file of `size` bytes, and a block more for one
// that grows while it is checked (which the check then refuses).
bool reserve_digests(std::uintmax_t size) {
    const std::uintmax_t blocks = size / READ_AHEAD + 2;
    if (blocks > static_cast<std::uintmax_t>(SIZE_MAX / sizeof(std::uint64_t))) return false;
    const auto count = static_cast<std::size_t>(blocks);
    block_digests = static_cast<std::uint64_t*>(std::malloc(count * sizeof(std::uint64_t)));
    if (block_digests == nullptr) return false;
    digest_capacity = count;
    if (digest_key == 0) {
        int local = 0;
        digest_key = mix(static_cast<std::uint64_t>(
                             std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&local))) |
                     1u;
    }
    return true;
}

// A streamed file's read of `length` bytes into the read-ahead: in the
// integrity pass its digest is kept; in the run pass it must be the block
// the integrity pass read at that place. A read that finds no bytes is
// checked too: a file cut while it runs ends as a changed file, not as a
// body that ran out of bytes.
bool block_holds(std::size_t length) {
    if (std::ferror(stream_file) != 0) return false;
    if (!guarded) {
        if (length == 0) return true;
        // More blocks than the file had when it was measured.
        if (digest_count == digest_capacity) return false;
        block_digests[digest_count++] = block_digest(read_ahead, length);
        return true;
    }
    // Examined after the read: a write that the bytes just read could hold
    // has already moved the modification time.
    if (identity_of(stream_path) != opened_as) return false;
    if (length == 0) return run_block == digest_count;
    if (run_block >= digest_count) return false;
    return block_digest(read_ahead, length) == block_digests[run_block++];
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

// A pipe, FIFO or device cannot be read twice: its bytes up to `limit` are
// held, growing the copy as they come. False (nothing kept) when the heap
// refuses, or the source holds more than `limit` (too_large).
bool read_held(std::FILE* file, std::size_t limit) {
    std::size_t capacity = 0;
    std::size_t length = 0;
    std::uint8_t* bytes = nullptr;
    for (;;) {
        if (length == capacity) {
            if (capacity > limit) {
                too_large = true;
                break;
            }
            std::size_t grown = capacity == 0 ? READ_AHEAD : capacity * 2;
            // One byte beyond the limit tells a source of exactly the limit
            // from a larger one.
            if (grown > limit) grown = limit + 1;
            auto* larger = static_cast<std::uint8_t*>(std::realloc(bytes, grown));
            if (larger == nullptr) break;
            bytes = larger;
            capacity = grown;
        }
        const std::size_t got = std::fread(bytes + length, 1, capacity - length, file);
        length += got;
        if (got == 0) {
            if (std::ferror(file) != 0) break;
            file_bytes = bytes;
            file_length = length;
            return true;
        }
    }
    std::free(bytes);
    return false;
}

void drop_read_ahead() {
    hold(read_ahead, read_ahead, 0);
}

bool refill() {
    if (stream_file == nullptr || changed) return false;
    const std::size_t length = std::fread(read_ahead, 1, READ_AHEAD, stream_file);
    if (!block_holds(length)) {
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
    too_large = false;
    // Measured before the file is opened, so a change made while it is
    // open shows at the rewind.
    stream_path = path;
    opened_as = identity_of(stream_path);
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(stream_path, error);
    stream_file = std::fopen(path, "rb");
    if (stream_file == nullptr) return false;
    const std::size_t limit = stream_detail::memory_limit;
    bool held = false;
    if (!regular) {
        // Streaming would read it twice, and the second read would not be
        // the bytes that were checked: held, or not run at all.
        held = read_held(stream_file, limit);
        if (!held) {
            std::fclose(stream_file);
            stream_file = nullptr;
            return false;
        }
    } else if (opened_as.size <= limit) {
        held = read_whole(stream_file, static_cast<std::size_t>(opened_as.size));
    }
    if (held) {
        std::fclose(stream_file);
        stream_file = nullptr;
        hold(file_bytes, file_bytes + file_length, 0);
    } else if (!reserve_digests(opened_as.size)) {
        // No room to remember what was checked: nothing of it may run.
        changed = true;
    }
    engine.program_stream_open = true;
    return true;
}

bool stream_open_too_large() {
    return too_large;
}

void stream_close() {
    if (stream_file != nullptr) std::fclose(stream_file);
    stream_file = nullptr;
    std::free(file_bytes);
    file_bytes = nullptr;
    file_length = 0;
    guarded = false;
    changed = false;
    release_digests();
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
    run_block = 0;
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
    // A streamed file found changed ended this number with bytes it does
    // not hold: no count of clocks or wait may come of them.
    if (changed) return 0;
    return value;
}

}  // namespace zok

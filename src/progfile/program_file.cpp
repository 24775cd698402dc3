// SPDX-License-Identifier: Apache-2.0
#include "progfile/program_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/byte_source.h"
#include "core/file_facts.h"
#include "core/progress.h"
#include "core/scan_report.h"
#include "interp/dispatcher.h"
#include "jtag/tap.h"
#include "progfile/crc.h"

namespace zok {

const char supported_tags[SUPPORTED_TAG_COUNT][TAG_LENGTH + 1] = {
    "__ZOK2.0",
    "__ZOK3.0",
    "____12.0",
    "____12.1",
};

namespace {

// The integrity pass reads the stream itself, so it sees the true end of
// the file rather than the 0xFF that next_byte gives there. False when the
// stored word is non-zero and does not match.
bool integrity_holds() {
    const int high = stream_getc();
    const int low = high < 0 ? -1 : stream_getc();
    // A word cut off by the end of the file is no word at all: half of it
    // must not make a plausible value.
    const std::uint16_t stored =
        high < 0 || low < 0 ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(high << 8 | low);
    const std::uint8_t head[3] = {INTEGRITY_MARKER, static_cast<std::uint8_t>(high),
                                  static_cast<std::uint8_t>(low)};
    facts_bytes(head, high < 0 ? 1 : low < 0 ? 2 : 3);
    const std::uint8_t* chunk = nullptr;
    std::size_t length = 0;
    while (stream_next_chunk(&chunk, &length)) {
        crc_update_block(chunk, length);
        facts_bytes(chunk, length);
    }
    facts_integrity(stored, engine.crc_accumulator);
    if (stored == 0 || stored == engine.crc_accumulator) return true;
    // A streamed file that changed while it was read has no calculated word
    // worth showing: the rewind refuses it.
    if (stream_changed()) return false;
    std::printf("Expected CRC:   0x%.4X\n", static_cast<unsigned>(stored));
    std::printf("Calculated CRC: 0x%.4X\n", static_cast<unsigned>(engine.crc_accumulator));
    return false;
}

bool tag_supported(const std::uint8_t* tag) {
    for (const char* entry : supported_tags) {
        if (std::memcmp(tag, entry, TAG_LENGTH) == 0) return true;
    }
    return false;
}

}  // namespace

ResultCode run_program_file(const char* path) {
    report_file_start(path);
    facts_start();
    // A folder opens for reading on some systems and then reads as nothing:
    // it is no program file to be found.
    std::error_code folder_error;
    if (std::filesystem::is_directory(path, folder_error)) return RESULT_NO_FILE;
    if (!stream_open(path)) {
        if (!stream_open_too_large()) return RESULT_NO_FILE;
        std::printf(
            "Error: the program file is a pipe or device that holds more than %u MiB; "
            "such a file can be checked only if it is held in memory, so it is not run\n",
            static_cast<unsigned>(stream_detail::memory_limit >> 20));
        return RESULT_FILE_ERROR;
    }
    facts_size(stream_size());
    engine.crc_accumulator = 0;
    engine.source_poisoned = false;

    std::uint8_t tag[TAG_LENGTH];
    std::uint8_t first = next_byte();
    int tag_start = 0;
    if (first == INTEGRITY_MARKER) {
        if (!integrity_holds()) {
            stream_close();
            return RESULT_CRC_ERROR;
        }
        // A streamed file that changed since the check is not the file that
        // was checked.
        if (!stream_rewind()) {
            stream_close();
            return RESULT_CRC_ERROR;
        }
        for (int i = 0; i < 3; ++i)
            next_byte();
    } else {
        tag[0] = first;
        tag_start = 1;
        // No integrity pass reads these bytes: the report's digest reads
        // them once before the run, and the run reads them again from the
        // first byte after it.
        if (file_facts_wanted) {
            facts_bytes(&first, 1);
            const std::uint8_t* chunk = nullptr;
            std::size_t length = 0;
            while (stream_next_chunk(&chunk, &length))
                facts_bytes(chunk, length);
            if (!stream_rewind()) {
                stream_close();
                return RESULT_CRC_ERROR;
            }
            next_byte();
        }
    }
    for (int i = tag_start; i < TAG_LENGTH; ++i)
        tag[i] = next_byte();
    // The first block of the run pass is not the one that was checked.
    if (stream_changed()) {
        stream_close();
        return RESULT_CRC_ERROR;
    }
    facts_tag(tag);
    if (!tag_supported(tag)) {
        stream_close();
        return RESULT_BAD_TYPE;
    }

    tap_reset();
    progress_begin(path, stream_size());
    ResultCode result = dispatch_opcodes();
    progress_end();
    // Whatever the body made of the end of its bytes, it did not run the
    // file that was checked.
    if (stream_changed()) result = RESULT_CRC_ERROR;
    engine.source_poisoned = false;
    tap_reset_and_wait();
    stream_close();
    free_buffers();
    return result;
}

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
// What the player keeps about the scans of a program file so that a failed
// compare can say where and how it failed: the scan's place in the file,
// the text of the last COMMENT (svf2zok puts the SVF line there), and the
// values of the last compare that differed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zok {

// Bytes of a COMMENT's text kept; the rest is skipped unseen.
inline constexpr std::size_t COMMENT_KEPT = 160;
// Hexadecimal digits shown at each end of a value too long to show whole.
inline constexpr unsigned VALUE_END_DIGITS = 24;
// A value of up to this many digits is shown whole.
inline constexpr unsigned VALUE_WHOLE_DIGITS = 2 * VALUE_END_DIGITS + 8;
// Room for one value as text: "0x", the digits shown, "...", the terminator.
inline constexpr std::size_t VALUE_TEXT = 2 + VALUE_WHOLE_DIGITS + 1;

// Every bit a compare reads from TDO, in the bit order of the scan buffers:
// a scan is at most 65535 bits long.
inline constexpr std::size_t READ_BYTES = 8192;
extern std::uint8_t compare_read[READ_BYTES];

// One compare that differed, as it stood when it ended.
struct CompareFailure {
    std::uint64_t opcode_offset = 0;
    std::uint32_t scan_ordinal = 0;
    std::uint8_t opcode = 0;
    bool instruction_register = false;
    std::uint16_t bits = 0;
    char expected[VALUE_TEXT] = {};
    char read[VALUE_TEXT] = {};
    char mask[VALUE_TEXT] = {};
    std::uint32_t first_difference = 0;
    std::uint8_t expected_bit = 0;
    std::uint8_t read_bit = 0;
    bool read_all_ones = false;
    bool read_all_zeros = false;
    std::uint16_t compares = 0;  // of this scan, RETRYMODE 3 retries included
    std::uint16_t tryloop_try = 0;
    std::uint16_t tryloop_tries = 0;
    std::uint16_t repeat_pass = 0;
    std::uint16_t repeat_passes = 0;
    // The last COMMENT read before the scan, and how many scans came
    // between it and this one.
    char comment[COMMENT_KEPT + 1] = {};
    std::uint32_t scans_since_comment = 0;
    bool has_comment = false;
};

struct ScanReport {
    const char* file = nullptr;
    std::uint32_t scan_ordinal = 0;  // scans begun in this file, from 1
    std::uint64_t opcode_offset = 0;
    std::uint8_t opcode = 0;
    std::uint16_t compares = 0;
    std::uint16_t tryloop_try = 0;  // 0 outside a try-loop
    std::uint16_t tryloop_tries = 0;
    std::uint16_t repeat_passes = 0;  // 0 outside a repeat block
    char comment[COMMENT_KEPT + 1] = {};
    std::uint32_t comment_ordinal = 0;  // scan_ordinal when the COMMENT was read
    bool has_comment = false;

    bool failed = false;  // a compare of this file differed
    CompareFailure failure;
};

extern ScanReport scan_report;

// A new program file: nothing of the last one is kept.
void report_file_start(const char* path);

// A scan's opcode has just been read from the active byte source.
void report_scan_start(std::uint8_t opcode);

// Keeps the first bytes of a COMMENT's text.
void report_comment(const std::uint8_t* text, std::size_t length);

// The compare of `bits` bits just shifted differed: keeps its values from the
// scan buffers and compare_read.
void report_compare_failure(std::uint16_t bits);

// The block on standard error for the kept failure: the compare that ended
// the program file, or a USERCODE check that found another code.
void print_failure_report(bool usercode);
// Where that block goes; null is standard error. A harness that runs
// thousands of files sends it elsewhere.
extern std::FILE* failure_report_stream;

// One value of `bits` bits as hexadecimal, most significant digit first
// (the first bit shifted is the least significant), the digits in the
// middle left out when it is long. A null `data` is a value of all ones.
void format_value(const std::uint8_t* data, std::uint32_t capacity, std::uint32_t bits,
                  char (&text)[VALUE_TEXT]);

}  // namespace zok

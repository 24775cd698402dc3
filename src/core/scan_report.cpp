// SPDX-License-Identifier: Apache-2.0
#include "core/scan_report.h"

#include <cstdio>
#include <cstring>

#include "core/bit_buffer.h"
#include "core/byte_source.h"
#include "core/engine_state.h"
#include "core/escaped_text.h"
#include "core/opcodes.h"
#include "core/progress.h"

namespace zok {

// Turns a failed compare into a readable report in two steps: its state is copied while the scan
// buffers still hold it, and printed later. report_file_start clears scan_report, then
// report_scan_start and report_comment keep the current place and text up to date as the file
// runs. report_compare_failure copies these, with the expected, read and mask values, into
// scan_report.failure, where a later failure replaces an earlier one. print_failure_report works
// from that copy, so compare_read must be filled before the copy is made.
std::uint8_t compare_read[READ_BYTES];
ScanReport scan_report;
std::FILE* failure_report_stream = nullptr;

namespace {

// A null pointer and a bit past the buffer's capacity both read as 1. For a mask this means that
// the bit is compared.
std::uint8_t value_bit(const std::uint8_t* data, std::uint32_t capacity, std::uint32_t bit) {
    if (data == nullptr) return 1;
    const std::uint32_t k = bit / 8u;
    return bit_of_byte(k < capacity ? data[k] : std::uint8_t{0xFF}, bit);
}

// Digit d counts from the least significant: bits 4d to 4d + 3 of the value.
char hex_digit(const std::uint8_t* data, std::uint32_t capacity, std::uint32_t bits,
               std::uint32_t d) {
    unsigned v = 0;
    for (unsigned b = 0; b < 4; ++b) {
        const std::uint32_t bit = 4u * d + b;
        // Bits past the end of the value count as 0 in the top digit: ten one bits give 0x3FF, not
        // 0xFFF.
        if (bit < bits) v |= static_cast<unsigned>(value_bit(data, capacity, bit)) << b;
    }
    return "0123456789ABCDEF"[v];
}

std::uint32_t digits_of(std::uint32_t bits) {
    return (bits + 3u) / 4u;
}

const char* ordinal_suffix(std::uint32_t n) {
    // 11, 12 and 13 take "th" in every hundred, so this test comes before the last digit is looked
    // at: 111th, but 121st.
    if (n % 100u >= 11u && n % 100u <= 13u) return "th";
    switch (n % 10u) {
        case 1:
            return "st";
        case 2:
            return "nd";
        case 3:
            return "rd";
        default:
            return "th";
    }
}

const char* opcode_name(std::uint8_t opcode) {
    if (opcode == SIR) return "SIR";
    if (opcode == SDR_CHAINED) return "SDR_CHAINED";
    return "SDR";
}

}  // namespace

void format_value(const std::uint8_t* data, std::uint32_t capacity, std::uint32_t bits,
                  char (&text)[VALUE_TEXT]) {
    const std::uint32_t digits = digits_of(bits);
    std::size_t at = 0;
    text[at++] = '0';
    text[at++] = 'x';
    // The longest text is a whole value of 56 digits, which with "0x" and the terminator fills
    // VALUE_TEXT exactly. A shortened one needs only 2 + 24 + 3 + 24 + 1 = 54 characters.
    if (digits <= VALUE_WHOLE_DIGITS) {
        for (std::uint32_t d = digits; d-- > 0;)
            text[at++] = hex_digit(data, capacity, bits, d);
    } else {
        for (std::uint32_t d = digits; d-- > digits - VALUE_END_DIGITS;)
            text[at++] = hex_digit(data, capacity, bits, d);
        for (int i = 0; i < 3; ++i)
            text[at++] = '.';
        for (std::uint32_t d = VALUE_END_DIGITS; d-- > 0;)
            text[at++] = hex_digit(data, capacity, bits, d);
    }
    text[at] = '\0';
}

void report_file_start(const char* path) {
    scan_report = ScanReport{};
    // Only the pointer is kept, so the path must stay valid until the failure report has been
    // printed.
    scan_report.file = path;
}

void report_scan_start(std::uint8_t opcode) {
    ++scan_report.scan_ordinal;
    scan_report.opcode = opcode;
    const std::uint64_t next = source_offset();
    // The opcode byte has already been consumed, so the source stands one past it. The test keeps
    // an offset of 0 from wrapping.
    scan_report.opcode_offset = next > 0 ? next - 1u : 0u;
    scan_report.compares = 0;
}

void report_comment(const std::uint8_t* text, std::size_t length) {
    if (length > COMMENT_KEPT) length = COMMENT_KEPT;
    std::memcpy(scan_report.comment, text, length);
    scan_report.comment[length] = '\0';
    // A COMMENT read after scan 4 stores 4. If scan 5 then fails, 5 - 1 - 4 = 0 scans came
    // between; if scan 7 fails, 2 did.
    scan_report.comment_ordinal = scan_report.scan_ordinal;
    scan_report.has_comment = true;
}

void report_compare_failure(std::uint16_t bits) {
    CompareFailure& f = scan_report.failure;
    f.opcode_offset = scan_report.opcode_offset;
    f.scan_ordinal = scan_report.scan_ordinal;
    f.opcode = scan_report.opcode;
    f.instruction_register = (engine.scan_flags & SCAN_IR) != 0;
    f.bits = bits;
    f.compares = scan_report.compares;
    f.tryloop_try = scan_report.tryloop_try;
    f.tryloop_tries = scan_report.tryloop_tries;
    f.repeat_passes = scan_report.repeat_passes;
    // The index counts from 0 and the report from 1. Outside a repeat block the number means
    // nothing, and repeat_passes of 0 keeps it from being printed.
    f.repeat_pass = static_cast<std::uint16_t>(engine.repeat_index + 1u);
    f.has_comment = scan_report.has_comment;
    std::memcpy(f.comment, scan_report.comment, sizeof f.comment);
    // The COMMENT read before this scan began was read while the previous
    // scan's ordinal stood.
    f.scans_since_comment = scan_report.scan_ordinal - 1u - scan_report.comment_ordinal;

    const Buffer& expected = engine.tdo_buffer;
    // Without a mask the null pointer makes value_bit return 1 throughout, so every bit is
    // compared and the mask is shown as all ones.
    const bool has_mask = (engine.scan_flags & SCAN_HAS_MASK) != 0;
    const std::uint8_t* mask = has_mask ? engine.mask_buffer.data : nullptr;
    const std::uint32_t mask_capacity = has_mask ? engine.mask_buffer.capacity : 0;
    format_value(expected.data, expected.capacity, bits, f.expected);
    format_value(compare_read, READ_BYTES, bits, f.read);
    format_value(mask, mask_capacity, bits, f.mask);

    bool found = false;
    bool ones = true;
    bool zeros = true;
    // Goes on after the first difference is found, since the all-ones and all-zeros tests need
    // every bit read, masked out or not.
    for (std::uint32_t i = 0; i < bits; ++i) {
        const std::uint8_t r = value_bit(compare_read, READ_BYTES, i);
        if (r != 0) zeros = false;
        if (r == 0) ones = false;
        const std::uint8_t e = value_bit(expected.data, expected.capacity, i);
        if (!found && value_bit(mask, mask_capacity, i) != 0 && e != r) {
            found = true;
            f.first_difference = i;
            f.expected_bit = e;
            f.read_bit = r;
        }
    }
    // One or two bits read alike say nothing about the line.
    f.read_all_ones = ones && bits >= 2;
    f.read_all_zeros = zeros && bits >= 2;
    scan_report.failed = true;
}

void print_failure_report(bool usercode) {
    if (!scan_report.failed) return;
    // The progress line is removed and pending standard output is flushed first, so that the
    // report starts on a clear line and follows what was printed before it.
    progress_erase();
    std::fflush(stdout);
    const CompareFailure& f = scan_report.failure;
    std::FILE* out = failure_report_stream != nullptr ? failure_report_stream : stderr;
    const char* file = scan_report.file != nullptr ? scan_report.file : "(unknown)";
    // The name is the file's, and may hold any byte but NUL.
    std::fputs(usercode ? "USERCODE differs in " : "Verification failed in ", out);
    print_escaped(out, file);
    std::fputs(usercode ? "; programming goes on\n" : "\n", out);
    std::fprintf(out, "  scan:     %s at offset 0x%04llX, the %lu%s scan run in this file\n",
                 opcode_name(f.opcode), static_cast<unsigned long long>(f.opcode_offset),
                 static_cast<unsigned long>(f.scan_ordinal), ordinal_suffix(f.scan_ordinal));
    std::fprintf(out, "  register: %s, %u bits\n", f.instruction_register ? "IR" : "DR",
                 static_cast<unsigned>(f.bits));
    if (f.has_comment) {
        std::fputs("  comment:  ", out);
        print_escaped(out, f.comment);
        if (f.scans_since_comment > 0) {
            std::fprintf(out, " (the last COMMENT: %lu scan%s came between)",
                         static_cast<unsigned long>(f.scans_since_comment),
                         f.scans_since_comment == 1 ? "" : "s");
        }
        std::fputc('\n', out);
    }
    std::fprintf(out, "  expected: %s\n  read:     %s\n  mask:     %s\n", f.expected, f.read,
                 f.mask);
    const std::uint32_t digits = digits_of(f.bits);
    if (digits > VALUE_WHOLE_DIGITS) {
        std::fprintf(out, "            (%lu hex digits each: the first and last %u shown)\n",
                     static_cast<unsigned long>(digits), VALUE_END_DIGITS);
    }
    std::fprintf(out, "  first differing bit: %lu (expected %u, read %u; bit 0 is shifted first)\n",
                 static_cast<unsigned long>(f.first_difference),
                 static_cast<unsigned>(f.expected_bit), static_cast<unsigned>(f.read_bit));
    if (f.read_all_ones) {
        std::fputs(
            "  hint:     every bit read is 1, as when TDO is stuck high or the chain is broken\n",
            out);
    } else if (f.read_all_zeros) {
        std::fputs(
            "  hint:     every bit read is 0, as when TDO is stuck low or the chain is broken\n",
            out);
    }
    // Retry and try-loop counts are printed only for a failed verification. A single compare is
    // the normal case and gets no line.
    if (!usercode && f.compares > 1) {
        std::fprintf(out, "  tries:    %u compares of this scan under RETRYMODE 3\n",
                     static_cast<unsigned>(f.compares));
    }
    if (!usercode && f.tryloop_try > 0) {
        std::fprintf(out, "  try-loop: try %u of %u, the last\n",
                     static_cast<unsigned>(f.tryloop_try), static_cast<unsigned>(f.tryloop_tries));
    }
    if (f.repeat_passes > 0) {
        std::fprintf(out, "  repeat:   pass %u of %u\n", static_cast<unsigned>(f.repeat_pass),
                     static_cast<unsigned>(f.repeat_passes));
    }
    std::fflush(out);
}

}  // namespace zok

// SPDX-License-Identifier: Apache-2.0
#include "zokformat/table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

namespace zok::format {

namespace {

// Both indexes are derived from this table, so a new opcode needs only a row here. Its name must
// start with a lower-case letter and be no longer than longest_name, because the name index is
// computed from those two properties.
constexpr OpcodeInfo opcodes[] = {
    {ENDDR, "enddr", Operands::tap_state},
    {ENDIR, "endir", Operands::tap_state},
    {NOP_05, "nop05", Operands::none},
    {HIR, "hir", Operands::pattern},
    {TIR, "tir", Operands::pattern},
    {HDR, "hdr", Operands::pattern},
    {TDR, "tdr", Operands::pattern},
    {NOP_0A, "nop0a", Operands::none},
    {FREQUENCY, "frequency", Operands::number},
    {STATE, "state", Operands::tap_state},
    {SIR, "sir", Operands::scan},
    {SDR, "sdr", Operands::scan},
    {SDR_CHAINED, "sdr_chained", Operands::scan},
    {SCANSIZE, "scansize", Operands::number},
    {DELAY, "delay", Operands::number},
    {CLOCKS, "clocks", Operands::number},
    {SHL, "shl", Operands::step},
    {SHR, "shr", Operands::step},
    {SETFLAGS, "setflags", Operands::number},
    {CLEARFLAGS, "clearflags", Operands::number},
    {BLOCKSIZE, "blocksize", Operands::blocksize},
    {REPEAT, "repeat", Operands::repeat},
    {RETRYMODE, "retrymode", Operands::byte},
    {ENDBLOCK, "endblock", Operands::none},
    {UCODECHECK, "ucodecheck", Operands::none},
    {PRINT, "print", Operands::text},
    {COMMENT, "comment", Operands::text},
    {TRYLOOP, "tryloop", Operands::tryloop},
    {DIFFPAIRS, "diffpairs", Operands::pairs},
    {ENDFILE, "endfile", Operands::none},
};

struct Named {
    std::uint8_t code;
    std::string_view name;
};

constexpr Named operand_codes[] = {
    {TDI, "tdi"},     {TDO, "tdo"},         {MASK, "mask"}, {TDO_REUSE, "tdo_reuse"},
    {RMASK, "rmask"}, {ENDDATA, "enddata"},
};

// The position is the TAP state's byte value: reset is 0, drcapture is 6. Reordering the names
// would change what a listing means.
constexpr std::string_view tap_states[tap_state_count] = {
    "reset", "idle", "irpause", "drpause", "irshift", "drshift", "drcapture",
};

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i], y = b[i];
        // Cheap for the usual case: the same byte, or an ASCII letter apart
        // in case only.
        if (x == y) continue;
        // Only A to Z are folded, so the result does not depend on the locale, and bytes outside
        // ASCII match only themselves.
        const char lx = x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x;
        const char ly = y >= 'A' && y <= 'Z' ? static_cast<char>(y - 'A' + 'a') : y;
        if (lx != ly) return false;
    }
    return true;
}

std::span<const OpcodeInfo> opcode_table() {
    return opcodes;
}

// Where each byte's entry is in the table, -1 for bytes that are no opcode:
// every opcode of a file is looked up.
constexpr auto opcode_index = [] {
    // Positions are stored as int8_t with -1 for no entry, which limits the table to 128 rows.
    std::array<std::int8_t, 256> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < std::size(opcodes); ++i)
        index[opcodes[i].code] = static_cast<std::int8_t>(i);
    return index;
}();

// The index covers all 256 byte values, so no range check is needed; a byte that is no opcode
// gives null.
const OpcodeInfo* opcode_info(std::uint8_t code) {
    const int i = opcode_index[code];
    return i < 0 ? nullptr : &opcodes[i];
}

// Every statement of a source is looked up by name: the length and the
// first letter leave at most a few entries to compare.
constexpr std::size_t longest_name = 11;
// The fullest bucket is already at this size: sir, sdr, shl and shr all have three letters and
// begin with s. A fifth such name needs a larger value.
constexpr std::size_t bucket_size = 4;
constexpr auto name_buckets = [] {
    std::array<std::array<std::int8_t, bucket_size>, (longest_name + 1) * 26> buckets{};
    for (auto& bucket : buckets)
        bucket.fill(-1);
    for (std::size_t i = 0; i < std::size(opcodes); ++i) {
        // One row of 26 buckets per name length: sdr goes to 3 * 26 + 18 = 96. A name of 12
        // letters would index past the last bucket and stop the build.
        auto& bucket = buckets[opcodes[i].name.size() * 26 +
                               static_cast<std::size_t>(opcodes[i].name[0] - 'a')];
        std::size_t k = 0;
        while (bucket[k] >= 0)
            ++k;  // a bucket that overflows fails to compile
        bucket[k] = static_cast<std::int8_t>(i);
    }
    return buckets;
}();

const OpcodeInfo* opcode_by_name(std::string_view name) {
    // The length picks the row of buckets, so a longer name must be turned away before it is used
    // as an index.
    if (name.empty() || name.size() > longest_name) return nullptr;
    const char first =
        name[0] >= 'A' && name[0] <= 'Z' ? static_cast<char>(name[0] - 'A' + 'a') : name[0];
    // Any other first character, such as a digit or underscore, would compute a position in
    // another row or outside the array.
    if (first < 'a' || first > 'z') return nullptr;
    for (const std::int8_t i :
         name_buckets[name.size() * 26 + static_cast<std::size_t>(first - 'a')]) {
        // Buckets are filled from the front, so the first -1 ends the search; a full bucket has
        // none and ends with the loop.
        if (i < 0) break;
        if (equals_ignoring_case(opcodes[i].name, name)) return &opcodes[i];
    }
    return nullptr;
}

std::string_view operand_name(std::uint8_t code) {
    for (const Named& op : operand_codes)
        if (op.code == code) return op.name;
    return {};
}

// The output is written only on a match; on false the caller's value is left as it was.
bool operand_by_name(std::string_view name, std::uint8_t* code) {
    for (const Named& op : operand_codes) {
        if (equals_ignoring_case(op.name, name)) {
            *code = op.code;
            return true;
        }
    }
    return false;
}

bool operand_has_data(std::uint8_t code) {
    return code == TDI || code == TDO || code == MASK || code == RMASK;
}

std::string_view tap_state_name(std::uint8_t code) {
    return code < tap_state_count ? tap_states[code] : std::string_view{};
}

bool tap_state_by_name(std::string_view name, std::uint8_t* code) {
    for (std::uint8_t i = 0; i < tap_state_count; ++i) {
        if (equals_ignoring_case(tap_states[i], name)) {
            *code = i;
            return true;
        }
    }
    return false;
}

// The results are noun phrases that fit into a message as they are; an empty view means the byte
// has no special name here.
std::string_view misplaced_byte_name(std::uint8_t code) {
    switch (code) {
        case TDI:
            return "the TDI operand code";
        case TDO:
            return "the TDO operand code";
        case MASK:
            return "the MASK operand code";
        case TDO_REUSE:
            return "the TDO_REUSE operand code";
        case RMASK:
            return "the RMASK operand code";
        case ENDDATA:
            return "ENDDATA";
        case BLOCKSIZE_SUBCODE:
            return "the BLOCKSIZE sub-code";
        case FILE_ESCAPE:
            return "FILE_ESCAPE";
        case COMPRESSED:
            return "the leading byte COMPRESSED";
        case UNCOMPRESSED:
            return "the leading byte UNCOMPRESSED";
        default:
            return {};
    }
}

// The two hex digits of each byte value.
constexpr auto hex_pairs = [] {
    // Byte b has its digits at 2 * b and 2 * b + 1: 0x3C finds '3' at 120 and 'C' at 121.
    std::array<char, 512> pairs{};
    for (unsigned i = 0; i < 256; ++i) {
        pairs[2 * i] = "0123456789ABCDEF"[i >> 4];
        pairs[2 * i + 1] = "0123456789ABCDEF"[i & 0xFu];
    }
    return pairs;
}();

char* write_hex(char* out, std::uint64_t value, int digits) {
    // Written by hand, a byte a step: listings call this for every line.
    int count = digits < 1 ? 1 : digits > 16 ? 16 : digits;
    // The digits asked for are a minimum, so a large value is never cut: 0x12345 has 17
    // significant bits and needs (17 + 3) / 4 = 5 digits even when 4 were asked for. A 64-bit
    // value needs 16, which max_hex_text allows for.
    const auto needed = static_cast<int>((std::bit_width(value) + 3) / 4);
    if (needed > count) count = needed;
    *out++ = '0';
    *out++ = 'x';
    char* const end = out + count;
    char* p = end;
    // Fills from the right, two digits for each byte. With 0x12345 in five digits it writes 45,
    // then 23, and leaves the single 1 for the line after the loop.
    for (; p - out >= 2; value >>= 8) {
        p -= 2;
        std::memcpy(p, &hex_pairs[2 * static_cast<std::size_t>(value & 0xFFu)], 2);
    }
    if (p != out) *--p = "0123456789ABCDEF"[value & 0xFu];
    return end;
}

std::string hex(std::uint64_t value, int digits) {
    // write_hex adds no terminating zero, so the string is built from the start and the returned
    // end.
    char text[max_hex_text];
    return std::string(text, write_hex(text, value, digits));
}

std::string upper(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace zok::format

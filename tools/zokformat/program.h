// SPDX-License-Identifier: Apache-2.0
// A whole program file as a structure: the header, the body's opcodes with
// their byte offsets and decoded operands, repeat and try-loop bodies nested,
// the FILE_ESCAPE data each repeat pass reads, and the bytes after the end.
// The parser fills it from bytes and the writer turns it back into the same
// bytes; zokasm builds one from a listing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zokformat/encoding.h"
#include "zokformat/file_offset.h"
#include "zokformat/number.h"

namespace zok::format {

// One data operand (TDI TDO MASK RMASK) or header/trailer pattern.
struct DataField {
    // The decoded bytes in stored order: byte 0 first, its bit 7 the first
    // bit shifted. All n of them, or when escaped those before the escape.
    Bytes data;
    EncodingChoice choice;  // plain for data without an encoding byte
    // The bytes as they sit in their source: encoding byte (compressed
    // operands), then the encoded data; when escaped, ending with the 0x55.
    Bytes stored;
    bool escaped = false;  // FILE_ESCAPE: the rest is read pass by pass under the block
};

struct ScanOperand {
    FileOffset offset = 0;
    std::uint8_t code = 0;  // TDI TDO MASK TDO_REUSE RMASK ENDDATA
    DataField field;        // TDI TDO MASK RMASK
    bool raw = false;       // zokasm's raw bytes in field.stored, written as they are
    unsigned line = 0, column = 0;
};

// The part of one escaped operand that one pass reads from under the block.
struct Portion {
    FileOffset offset = 0;
    std::size_t site = 0;  // which escape of the body, in body order from 0
    DataField field;       // encoding byte first when the body is compressed
    unsigned line = 0, column = 0;
};

struct Pass {
    std::vector<Portion> portions;  // one per escape of the body, in body order
};

struct Op {
    FileOffset offset = 0;
    std::uint8_t code = 0;
    // The single byte operand: the TAP state (ENDDR ENDIR STATE), the step
    // (SHL SHR), the RETRYMODE value, the BLOCKSIZE sub-code, the operand
    // byte of a header/trailer pattern.
    std::uint8_t byte = 0;
    // The numbers in file order: the length, count or value; TRYLOOP tries
    // then body size; DIFFPAIRS count then the pairs.
    std::vector<Number> numbers;
    Bytes text;                         // PRINT COMMENT
    DataField pattern;                  // HIR TIR HDR TDR
    std::uint8_t terminator = 0x70;     // HIR TIR HDR TDR: ENDDATA
    std::vector<ScanOperand> operands;  // SIR SDR SDR_CHAINED, ENDDATA last
    // REPEAT TRYLOOP: the body's opcodes up to its ENDBLOCK or ENDFILE, and
    // the body bytes after that, which no pass reads. A body that never runs
    // (0 passes or tries) and is not valid opcodes is kept whole as bytes in
    // body_rest, with body_raw set.
    std::vector<Op> body;
    FileOffset body_offset = 0;
    std::size_t body_size = 0;  // REPEAT: the BLOCKSIZE in force; TRYLOOP: its size's low 16 bits
    Bytes body_rest;
    bool body_raw = false;
    std::string body_raw_reason;
    std::vector<Pass> passes;  // REPEAT whose body has FILE_ESCAPE operands
    // False for the opcode at which the parser found the file malformed: it
    // holds what was read of it.
    bool complete = true;
    // zokasm's raw bytes form: written as they are, nothing else applies.
    bool raw = false;
    Bytes raw_bytes;
    unsigned line = 0, column = 0;  // where zokasm read it; 0 when parsed from bytes
};

struct Header {
    bool marker = true;      // integrity marker 0x65 and a word
    std::uint16_t word = 0;  // the stored integrity word
    bool has_tag = true;
    std::array<std::uint8_t, 8> tag{};
    bool has_leading = true;
    std::uint8_t leading = 0xF1;  // COMPRESSED or UNCOMPRESSED
};

struct Program {
    Header header;
    std::vector<Op> body;
    Bytes trailing;  // after the ENDFILE (or ENDBLOCK) that ends the body, never read
};

struct ParseError {
    FileOffset offset = 0;
    std::string reason;
};

struct ParseResult {
    // Everything read before the error, when there is one.
    Program program;
    FileOffset size = 0;              // bytes in the file
    std::uint16_t computed_word = 0;  // CRC from offset 3 on
    bool word_read = false, tag_read = false, leading_read = false;
    FileOffset trailing_offset = 0;
    std::optional<ParseError> error;  // the first byte that cannot be valid
};

}  // namespace zok::format

namespace zok::format {

// An escaped operand of a repeat body: each pass reads the rest of it, the
// bytes after the prefix, from the source under the block.
struct EscapeSite {
    std::size_t bytes = 0;     // n of the operand
    std::size_t prefix = 0;    // bytes stored in the body before the escape
    bool compressed = false;   // the rest begins with an encoding byte
    std::uint8_t op_code = 0;  // the scan or header/trailer definition
    FileOffset op_offset = 0;  // where that opcode is
    std::uint8_t operand = 0;  // TDI TDO MASK RMASK; 0 for a header/trailer pattern
};

// Back to what a new one holds, with the buffers kept for reuse by a reader
// that handles one opcode at a time.
void reset(DataField& field);
void reset(Op& op);

// "TDI of SDR at 0x0012", "HDR pattern at 0x0012"
std::string site_label(const EscapeSite& site);

// The escaped operands of a repeat body in the order every pass reads them.
// Try-loop bodies inside it are skipped: the player does not recognise
// FILE_ESCAPE there.
std::vector<EscapeSite> escape_sites(const Op& repeat, bool compressed);

}  // namespace zok::format

// SPDX-License-Identifier: Apache-2.0
// Reads a program file as the player would read it, front to back, and
// stops at the first byte that cannot be valid. The streaming parser hands
// each opcode to a handler as soon as it is read, so memory does not grow
// with the file; parse_program builds the whole structure from it.
#pragma once

#include <span>
#include <vector>

#include "zokformat/byte_input.h"
#include "zokformat/program.h"

namespace zok::format {

// What the parser has read, in file order. Depth 0 is the file's body,
// depth d + 1 the body of a construct at depth d. Every reference is valid
// during the call only.
class ParseHandler {
  public:
    virtual ~ParseHandler() = default;
    // False for a reader that needs only where things end (a check, the
    // survey): operands then come with their data and stored bytes empty.
    virtual bool wants_data() const { return true; }
    // An opcode other than a scan, REPEAT or TRYLOOP; also one of those
    // whose first number could not be read (op.complete false then).
    virtual void op(const Op& /*op*/, int /*depth*/) {}
    // SIR SDR SDR_CHAINED once the length is read; then each operand, the
    // ENDDATA that ends the list last.
    virtual void scan_begin(const Op& /*scan*/, int /*depth*/) {}
    virtual void scan_operand(const ScanOperand& /*operand*/, int /*depth*/) {}
    // REPEAT TRYLOOP once their numbers are read (or the second one failed);
    // then the body's opcodes at depth + 1, or body_raw for a body that
    // never runs and is no valid opcodes; body_rest with the bytes after
    // the body's end; body_end always, also when the body failed; then, for
    // a repeat, its FILE_ESCAPE data pass by pass.
    virtual void body_begin(const Op& /*construct*/, int /*depth*/) {}
    virtual void body_raw(const Op& /*construct*/, std::span<const std::uint8_t> /*bytes*/,
                          const std::string& /*reason*/, int /*depth*/) {}
    virtual void body_rest(const Op& /*construct*/, std::span<const std::uint8_t> /*bytes*/,
                           FileOffset /*offset*/, int /*depth*/) {}
    virtual void body_end(const Op& /*construct*/, int /*depth*/) {}
    virtual void pass_begin(const Op& /*repeat*/, std::size_t /*pass*/, int /*depth*/) {}
    virtual void portion(const Portion& /*portion*/, const EscapeSite& /*site*/, int /*depth*/) {}
    // The bytes after the ENDFILE (or ENDBLOCK) that ends the body, in
    // pieces; offset is where the piece starts.
    virtual void trailing(std::span<const std::uint8_t> /*bytes*/, FileOffset /*offset*/) {}
};

struct ParseSummary {
    Header header;
    bool word_read = false, tag_read = false, leading_read = false;
    FileOffset trailing_offset = 0;   // where the bytes after the end start
    std::optional<ParseError> error;  // the first byte that cannot be valid
    // The opcodes the error cut short, innermost first: the scan or
    // construct the faulty byte sits in and those around it.
    std::vector<FileOffset> incomplete;
    // Bytes read: the file's size when there is no error.
    FileOffset size = 0;

    bool is_incomplete(FileOffset offset) const;
};

// A file is well formed when the header is complete with a supported tag,
// the leading body byte is COMPRESSED or UNCOMPRESSED, and every opcode up
// to the ENDFILE (or ENDBLOCK) that ends the body reads without fault,
// including every repeat and try-loop body and the FILE_ESCAPE data of every
// pass. Without an error the bytes after the end are read too. The
// integrity word is reported, not judged: see survey_program.
ParseSummary parse_stream(ByteInput& in, ParseHandler& handler);

struct Survey {
    ParseSummary summary;             // size: every byte of the input
    std::uint16_t computed_word = 0;  // CRC from offset 3 on, when the header has the word
};

// The handler of a reading that wants only the summary.
class QuietHandler final : public ParseHandler {
  public:
    bool wants_data() const override { return false; }
};

// parse_stream with no handler, then the rest of the input, for the size
// and the computed integrity word: what a listing states before it begins.
Survey survey_program(ByteInput& in);

// The whole file as a structure.
ParseResult parse_program(std::span<const std::uint8_t> file);

}  // namespace zok::format

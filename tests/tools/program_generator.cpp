// SPDX-License-Identifier: Apache-2.0
#include "program_generator.h"

#include <stdexcept>

#include "core/opcodes.h"
#include "zokformat/table.h"
#include "zokformat/writer.h"

namespace zok::format::test {

// The low 16 bits of the result stay those of the argument, whatever is added. Callers can
// therefore size their data from the argument while the stored number has excess high bits or more
// bytes than it needs.
Number ProgramGenerator::number(std::uint64_t low16) {
    Number n = make_number(low16);
    // Bits the player drops: above 16 for counts, above 31 in a fifth byte.
    if (chance(8)) {
        // Adds at least 1 and at most 0x7FFF above bit 15, so 5 becomes 0x10005 at the least and
        // the number really exceeds 16 bits.
        n = make_number(low16 | (static_cast<std::uint64_t>(1 + below(0x7FFF)) << 16));
        features_.insert("number above 16 bits");
    }
    if (chance(8)) {
        // The new width lies between the current one and the maximum, both included. A draw of 0
        // changes nothing, which is why the feature is recorded only after comparing with the
        // minimal width.
        n.width = static_cast<unsigned>(n.width + below(max_number_width - n.width + 1));
        if (n.width > minimal_width(n.raw)) features_.insert("number in extra bytes");
    }
    // Five bytes of 7 bits hold 35 bits, so bits 32 to 34 are the three that fit above a 32-bit
    // value. The width is set outright, as fewer bytes could not hold them.
    if (chance(3)) {
        n.width = 5;
        n.raw |= static_cast<std::uint64_t>(1 + below(7)) << 32;
        features_.insert("number with bits above 31");
    }
    return n;
}

// Half the values stay below 0x10000 and the others are put together from two 16-bit draws.
// number() may still add high bits to either.
Number ProgramGenerator::number32() {
    return number(below(2) == 0 ? below(0x10000) : below(0x10000) | (below(0x10000) << 16));
}

// The shapes are chosen to suit different encodings: random bytes, one byte repeated, a fill with
// exceptions, runs, and a nibble pattern. Random data alone would hardly ever give runs or
// patterns worth encoding. With n at 0 the result is empty in each case.
Bytes ProgramGenerator::data(std::size_t n) {
    Bytes out(n);
    const std::uint8_t fill = below(3) == 0 ? 0x00 : below(2) == 0 ? 0xFF : any_byte();
    switch (below(5)) {
        case 0:  // random
            for (auto& b : out)
                b = any_byte();
            break;
        case 1:  // one byte everywhere
            std::fill(out.begin(), out.end(), fill);
            break;
        case 2:  // sparse: mostly the fill byte
            for (auto& b : out)
                b = chance(15) ? any_byte() : fill;
            break;
        case 3:  // runs of 0x00 and 0xFF among other bytes
            // The inner loop moves i forward as well, and its second condition cuts the last run
            // where the data ends.
            for (std::size_t i = 0; i < n;) {
                const std::size_t len = 1 + below(12);
                const std::uint8_t v = below(3) == 0 ? any_byte() : below(2) == 0 ? 0x00 : 0xFF;
                for (std::size_t k = 0; k < len && i < n; ++k, ++i)
                    out[i] = v;
            }
            break;
        default: {  // a nibble pattern repeated, zeros after the last whole repetition
            const std::size_t period = 3 + below(10);
            std::vector<std::uint8_t> nibbles(period);
            for (auto& v : nibbles)
                v = static_cast<std::uint8_t>(below(16));
            // The division drops the incomplete repetition: 4 bytes are 8 nibbles, and a period of
            // 3 covers 8 / 3 * 3 = 6 of them, leaving the fourth byte 0. If the period exceeds the
            // data, nothing is covered and all stays 0.
            const std::size_t covered = 2 * n / period * period;
            // The first nibble goes into the high half of its byte. Combining with OR works
            // because out starts as zeros.
            for (std::size_t j = 0; j < covered; ++j)
                out[j / 2] = static_cast<std::uint8_t>(
                    out[j / 2] | (j % 2 == 0 ? nibbles[j % period] << 4 : nibbles[j % period]));
            break;
        }
    }
    return out;
}

// Zero or one runs split where the encoder would not split them, with
// counts in extra bytes and a last count that reaches past the end.
Bytes ProgramGenerator::runs_by_hand(const Bytes& values, std::uint8_t run_byte) {
    // The first byte names the encoding, 0x01 for runs of 0x00 and 0x02 for runs of 0xFF. After it
    // a byte of the run value is followed by a count of further copies, and any other byte stands
    // alone.
    Bytes out{static_cast<std::uint8_t>(run_byte == 0 ? 0x01 : 0x02)};
    std::size_t i = 0;
    while (i < values.size()) {
        out.push_back(values[i]);
        if (values[i] != run_byte) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < values.size() && values[end] == run_byte)
            ++end;
        // The count may stop short of the run, and what is left starts another one. For three
        // equal bytes it is 0, 1 or 2; after 0 the next turn meets the remaining two.
        std::size_t count = below(end - i);  // further copies in this run
        // Only a run that reaches the end of the data may claim 1 to 20 copies too many, since the
        // decoder cuts it there. Anywhere else the surplus would overwrite the values that follow.
        if (end == values.size() && chance(30))
            count = end - i - 1 + 1 + below(20);  // cut at the end
        Number n = make_number(count);
        if (chance(20))
            n.width = static_cast<unsigned>(n.width + below(max_number_width - n.width + 1));
        append_number(out, n);
        // The limit matters when the count reaches past the end; otherwise i would land beyond the
        // data.
        i = std::min(values.size(), i + 1 + count);
    }
    return out;
}

// A bit map with literals equal to the fill and stray bits after the last flag.
Bytes ProgramGenerator::bitmap_by_hand(const Bytes& values) {
    // A fill that matches nothing is still valid, because each byte that differs from it is
    // written out as a literal.
    const std::uint8_t fill = chance(50) ? best_fill(values) : any_byte();
    Bytes out{0xFF, fill};
    // Flags and literals follow each other bit by bit without alignment. With fill 00, the bytes
    // 00 80 give flag 0, then flag 1 and 10000000: ten bits, packed as 0x60 and a second byte
    // whose low six bits are padding.
    std::vector<bool> bits;
    for (std::uint8_t b : values) {
        // A byte unlike the fill has to be a literal. One equal to the fill may be, which costs
        // eight bits more and decodes to the same value.
        const bool literal = b != fill || chance(20);
        bits.push_back(literal);
        if (literal)
            for (int k = 7; k >= 0; --k)
                bits.push_back(((b >> k) & 1) != 0);
    }
    // The padding is random on purpose: a decoder that stops after the last value must not be
    // disturbed by it.
    while (bits.size() % 8 != 0)
        bits.push_back(chance(50));
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        unsigned byte = 0;
        for (std::size_t k = 0; k < 8; ++k)
            byte = (byte << 1) | (bits[i + k] ? 1u : 0u);
        out.push_back(static_cast<std::uint8_t>(byte));
    }
    return out;
}

// The decoded data is encoded again with the same choice, and a difference from the stored bytes
// shows a form that the encoder would not have written itself, such as a split run.
void ProgramGenerator::note(const DataField& field) {
    features_.insert("encoding " + std::string(encoding_name(field.choice.kind)));
    std::optional<Bytes> canonical = encode(field.data, field.choice);
    if (!canonical || *canonical != field.stored) features_.insert("encoding not as chosen");
    if (field.choice.kind == Encoding::nibble && field.choice.param == FILE_ESCAPE)
        features_.insert("nibble pattern 85");
}

// A compressed operand of n bytes: encoding byte first.
DataField ProgramGenerator::encoded(std::size_t n, bool avoid_escape_byte) {
    // Three of the nine draws lead to the nibble pattern, which is made from random stored bytes
    // and ignores values. The other cases encode values, with or without the library's encoder.
    Bytes stored;
    const Bytes values = data(n);
    switch (below(9)) {
        case 0:
            stored = encode_smallest(values, avoid_escape_byte).stored;
            break;
        case 1:
            stored = *encode(values, {Encoding::plain, 0});
            break;
        case 2:
            stored = *encode(values, {below(2) == 0 ? Encoding::zero_runs : Encoding::one_runs, 0});
            break;
        case 3:
            stored = runs_by_hand(values, below(2) == 0 ? 0x00 : 0xFF);
            break;
        case 4:
            stored =
                *encode(values, {Encoding::bit_map, chance(50) ? best_fill(values) : any_byte()});
            break;
        case 5:
            stored = bitmap_by_hand(values);
            break;
        default: {
            // Any pattern length, also past the data (then read and unused),
            // with whatever the unused low nibble of an odd length holds.
            std::uint8_t period;
            // In a repeat body a first byte of 0x55 would be read as an escape, so that length is
            // drawn again. Elsewhere it is a plain length of 85 and is even favoured below.
            // Lengths run from 3 to 254, which keeps clear of the bytes that name the other
            // encodings.
            do {
                period = static_cast<std::uint8_t>(3 + below(chance(70) ? 20 : 252));
            } while (avoid_escape_byte && period == FILE_ESCAPE);
            if (!avoid_escape_byte && chance(5)) period = FILE_ESCAPE;
            stored.push_back(period);
            // One byte for each two nibbles, rounded up: a period of 5 stores three bytes.
            for (unsigned k = 0; k < period; k += 2)
                stored.push_back(any_byte());
            break;
        }
    }
    // Decoding gives the data and the choice that belong to the stored bytes, whichever case made
    // them. Both conditions guard the layout of the file: if the decoder stopped early or ran on,
    // the following operand code would be read from the wrong place.
    const SpanDecoded d = decode_span(stored, n, true);
    if (d.overrun || d.consumed != stored.size())
        throw std::logic_error("generator: an operand that does not decode exactly");
    DataField field{d.decoded.data, d.decoded.choice, stored, false};
    note(field);
    return field;
}

// Data without an encoding byte, as used in uncompressed scans and in header and trailer patterns.
// In a repeat body the byte 0x55 means an escape, so there it may appear only as the one
// deliberately added at the end.
DataField ProgramGenerator::plain(std::size_t n, bool repeat_body, bool allow_escape) {
    DataField field;
    field.data = data(n);
    if (repeat_body) {
        for (auto& b : field.data)
            if (b == FILE_ESCAPE) b = 0x54;
        if (allow_escape && n > 0 && chance(30)) {
            // Keeps 0 to n - 1 bytes, so at least one byte is always left for the passes to
            // supply. The check for n above 0 comes first because below(0) has no value to give.
            field.data.resize(below(n));
            field.escaped = true;
        }
    }
    field.stored = field.data;
    // The marker is stored but is not data; it takes the place of the first missing byte.
    if (field.escaped) field.stored.push_back(FILE_ESCAPE);
    return field;
}

Op ProgramGenerator::simple() {
    static constexpr std::uint8_t codes[] = {
        ENDDR,  ENDIR, STATE, NOP_05,   NOP_0A,     FREQUENCY, SCANSIZE,  DELAY,
        CLOCKS, SHL,   SHR,   SETFLAGS, CLEARFLAGS, RETRYMODE, UCODECHECK};
    Op op;
    op.code = codes[below(std::size(codes))];
    // The opcode table decides which operand is filled in, so a code added to the list gets the
    // right form as long as its kind is handled here. Kinds without an operand fall through to the
    // default.
    switch (opcode_info(op.code)->operands) {
        case Operands::tap_state:
            // Limited to existing states, because the parser rejects a file with a larger number.
            op.byte = static_cast<std::uint8_t>(below(tap_state_count));
            break;
        case Operands::step:
        case Operands::byte:
            op.byte = any_byte();
            break;
        case Operands::number:
            op.numbers.push_back(op.code == FREQUENCY ? number32() : number(below(0x10000)));
            break;
        default:
            break;
    }
    return op;
}

Op ProgramGenerator::pattern(const Where& where) {
    Op op;
    // Relies on the four header and trailer opcodes having consecutive values from HIR on.
    op.code = static_cast<std::uint8_t>(HIR + below(4));
    const std::size_t bits = chance(20) ? 0 : 1 + below(chance(80) ? 40 : 300);
    op.numbers.push_back(number(bits));
    // A length of 0 is the whole opcode: neither the code byte nor a pattern follows it.
    if (bits != 0) {
        // Usually TDI, but any value will do, since the byte in this place is kept as read and not
        // checked.
        op.byte = chance(80) ? TDI : any_byte();
        op.pattern = plain(data_bytes(static_cast<std::uint16_t>(bits)), where.repeat_body, true);
        if (op.pattern.escaped) features_.insert("escape in a pattern");
    }
    features_.insert("header/trailer");
    return op;
}

Op ProgramGenerator::scan(const Where& where) {
    static constexpr std::uint8_t codes[] = {SIR, SDR, SDR_CHAINED};
    static constexpr std::uint8_t operands[] = {TDI, TDO, MASK, RMASK, TDO_REUSE};
    Op op;
    op.code = codes[below(3)];
    const std::size_t r = below(100);
    // Mostly short scans of 1 to 64 bits, some of 65 to 514, a few of 515 to 3514 and a few with
    // no bits, where operands hold no data bytes.
    const std::size_t bits = r < 5    ? 0
                             : r < 65 ? 1 + below(64)
                             : r < 95 ? 65 + below(450)
                                      : 515 + below(3000);
    op.numbers.push_back(number(bits));
    const std::size_t n = data_bytes(static_cast<std::uint16_t>(bits));
    // Zero to four operands in any order, and the same code may come more than once.
    for (std::size_t k = below(5); k > 0; --k) {
        ScanOperand operand;
        operand.code = operands[below(5)];
        if (operand_has_data(operand.code)) {
            // In a compressed repeat body the escape takes the place of the encoding byte, so this
            // one byte stands for the whole operand and no prefix is kept.
            if (where.repeat_body && compressed_ && chance(30)) {
                operand.field.escaped = true;
                operand.field.stored = {FILE_ESCAPE};
                features_.insert("escape, compressed");
            } else if (compressed_) {
                operand.field = encoded(n, where.repeat_body);
            } else {
                operand.field = plain(n, where.repeat_body, true);
                if (operand.field.escaped) features_.insert("escape, uncompressed");
            }
        }
        op.operands.push_back(std::move(operand));
    }
    // The closing ENDDATA is itself an entry in the operand list, so it is added even when there
    // are no other operands.
    ScanOperand end;
    end.code = ENDDATA;
    op.operands.push_back(end);
    return op;
}

Op ProgramGenerator::text() {
    Op op;
    op.code = below(2) == 0 ? PRINT : COMMENT;
    const std::size_t length = below(40);
    // Mostly printable characters, 0x20 to 0x7E, with an occasional arbitrary byte such as a
    // quote, a control character or one above 0x7F.
    for (std::size_t i = 0; i < length; ++i)
        op.text.push_back(chance(85) ? static_cast<std::uint8_t>(0x20 + below(0x5F)) : any_byte());
    op.numbers.push_back(number(length));
    features_.insert(op.code == PRINT ? "print" : "comment");
    return op;
}

Op ProgramGenerator::pairs() {
    Op op;
    op.code = DIFFPAIRS;
    const std::size_t count = below(4);
    // The first number counts pairs, so twice as many numbers follow it.
    op.numbers.push_back(number(count));
    for (std::size_t i = 0; i < 2 * count; ++i)
        op.numbers.push_back(number(below(300)));
    features_.insert("diffpairs");
    return op;
}

void ProgramGenerator::terminate(std::vector<Op>& body) {
    Op end;
    end.code = chance(85) ? ENDBLOCK : ENDFILE;
    body.push_back(end);
}

// Returns BLOCKSIZE, perhaps an unrelated opcode, and then REPEAT. The REPEAT is built first,
// because the size can be measured only when its body is complete.
std::vector<Op> ProgramGenerator::repeat(const Where& where) {
    Op op;
    op.code = REPEAT;
    const std::size_t passes = below(5);
    op.numbers.push_back(number(passes));
    Where inner = where;
    // repeat_body says that 0x55 is an escape here, while in_repeat forbids a further REPEAT. They
    // are separate because a try-loop inside clears the first and must keep the second.
    inner.repeat_body = inner.in_repeat = true;
    if (passes == 0 && chance(25)) {
        // Never runs: the player only needs the last byte to be ENDBLOCK.
        for (std::size_t k = below(10); k > 0; --k)
            op.body_rest.push_back(any_byte());
        op.body_rest.push_back(ENDBLOCK);
        op.body_raw = true;
        features_.insert("body that never runs");
    } else {
        op.body = ops(inner, below(5));
        terminate(op.body);
        // The body's last byte is ENDBLOCK, after an early ENDFILE as well.
        if (op.body.back().code == ENDFILE || chance(15)) {
            for (std::size_t k = below(5); k > 0; --k)
                op.body_rest.push_back(any_byte());
            op.body_rest.push_back(ENDBLOCK);
            features_.insert("bytes after a body's end");
        }
    }
    // Has to follow the body, as the sites are the escaped operands found in it. With none, no
    // passes are added, which is also how the parser represents such a block.
    const std::vector<EscapeSite> sites = escape_sites(op, compressed_);
    if (!sites.empty()) features_.insert("FILE_ESCAPE data");
    for (std::size_t p = 0; p < passes && !sites.empty(); ++p) {
        Pass pass;
        for (std::size_t s = 0; s < sites.size(); ++s) {
            Portion portion;
            portion.site = s;
            // What the body holds in front of the escape is taken off: a 4-byte operand with 2
            // bytes before it gets 2 from each pass.
            const std::size_t rest = sites[s].bytes - sites[s].prefix;
            // Under the block the escape is spent: 0x55 is data, and an
            // encoding byte 0x55 is the 85-nibble pattern.
            portion.field = sites[s].compressed ? encoded(rest, false) : plain(rest, false, false);
            pass.portions.push_back(std::move(portion));
        }
        op.passes.push_back(std::move(pass));
    }
    if (where.in_tryloop) features_.insert("repeat in a try-loop");
    Op size;
    size.code = BLOCKSIZE;
    size.byte = BLOCKSIZE_SUBCODE;
    // Counts the bytes that the writer makes of the body, including those after an early end. The
    // passes' portions are not meant by it, as they follow the body.
    size.numbers.push_back(number(write_body(op).size()));
    std::vector<Op> out{size};
    if (chance(20)) out.push_back(simple());  // BLOCKSIZE need not come right before
    out.push_back(std::move(op));
    return out;
}

Op ProgramGenerator::tryloop(const Where& where) {
    Op op;
    op.code = TRYLOOP;
    const std::size_t tries = below(5);
    op.numbers.push_back(number(tries));
    Where inner = where;
    // In a try-loop 0x55 is ordinary data, even when the loop stands in a repeat body. in_repeat
    // is copied from outside and stays, so no REPEAT can appear further in.
    inner.repeat_body = false;
    inner.in_tryloop = true;
    // Unlike a repeat body, this one needs no ENDBLOCK at its end when it never runs, and it may
    // be empty.
    if (tries == 0 && chance(25)) {
        for (std::size_t k = below(12); k > 0; --k)
            op.body_rest.push_back(any_byte());
        op.body_raw = true;
        features_.insert("body that never runs");
    } else {
        op.body = ops(inner, below(5));
        terminate(op.body);
        if (chance(15)) {
            for (std::size_t k = 1 + below(5); k > 0; --k)
                op.body_rest.push_back(any_byte());
            features_.insert("bytes after a body's end");
        }
    }
    // The size is the second number, behind the tries, and can be added only after the body is
    // done.
    op.numbers.push_back(number(write_body(op).size()));
    if (where.in_repeat) features_.insert("try-loop in a repeat");
    features_.insert("try-loop");
    return op;
}

// The result may be shorter than count. A draw for a REPEAT where none is allowed becomes a
// TRYLOOP, and where that is not allowed either nothing is added. As each kind excludes itself
// further in, nesting stops at two levels and the recursion ends.
std::vector<Op> ProgramGenerator::ops(const Where& where, std::size_t count) {
    std::vector<Op> out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t r = below(100);
        if (r < 30) {
            out.push_back(simple());
        } else if (r < 40) {
            out.push_back(pattern(where));
        } else if (r < 70) {
            out.push_back(scan(where));
        } else if (r < 78) {
            out.push_back(text());
        } else if (r < 82) {
            out.push_back(pairs());
        } else if (r < 92 && !where.in_repeat) {
            for (Op& op : repeat(where))
                out.push_back(std::move(op));
        } else if (!where.in_tryloop) {
            out.push_back(tryloop(where));
        }
    }
    return out;
}

Bytes ProgramGenerator::file() {
    Program program;
    Header& header = program.header;
    header.marker = chance(80);
    // One draw settles the integrity word for two later steps: from 85 up a random word is set
    // before writing, and below 70 the finished bytes are sealed. In between the header's initial
    // word stays.
    const std::size_t word = below(100);
    const std::string_view tag = supported_tags[below(supported_tags.size())];
    std::copy(tag.begin(), tag.end(), header.tag.begin());
    // Must be set before the body is made, because scan() and repeat() read it to choose between
    // encoded and plain data.
    compressed_ = chance(60);
    header.leading = compressed_ ? COMPRESSED : UNCOMPRESSED;
    features_.insert(compressed_ ? "compressed" : "uncompressed");
    program.body = ops(Where{}, below(14));
    Op end;
    end.code = chance(90) ? ENDFILE : ENDBLOCK;
    if (end.code == ENDBLOCK) features_.insert("ENDBLOCK ends the file");
    program.body.push_back(end);
    if (chance(25)) {
        for (std::size_t k = 1 + below(8); k > 0; --k)
            program.trailing.push_back(any_byte());
        features_.insert("bytes after ENDFILE");
    }
    if (header.marker && word >= 85) header.word = static_cast<std::uint16_t>(below(0x10000));
    Bytes bytes = write_program(program);
    if (!header.marker) {
        features_.insert("no integrity marker");
    } else if (word < 70) {
        // Works on the finished bytes, so it has to come after write_program().
        seal(bytes);
    } else if (word < 85) {
        features_.insert("integrity check off");
    } else {
        features_.insert("integrity word as given");
    }
    return bytes;
}

}  // namespace zok::format::test

// SPDX-License-Identifier: Apache-2.0
#include "zokformat/parser.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "core/opcodes.h"
#include "zokformat/table.h"

namespace zok::format {

namespace {

// Bytes after the end opcode are handed out in pieces of up to 64 KiB, so memory use does not grow
// with their number.
constexpr std::size_t trailing_piece = std::size_t{1} << 16;

// Thrown at the first fault. parse_ops catches it at each depth to finish the open opcode and
// throws it on; parse_stream turns it into the summary's error, while parses_alone keeps just the
// reason.
struct Failure {
    FileOffset offset;
    std::string reason;
};

// What is being read, for messages; the text is made only when one is.
struct Reading {
    enum Kind : std::uint8_t {
        opcode,        // where an opcode is expected
        operands,      // the operands of NAME
        text,          // the NAME text
        pairs,         // the DIFFPAIRS pairs
        operand_byte,  // the NAME operand byte
        pattern,       // the NAME pattern
        operand_list,  // the operand list of NAME
        operand,       // the TDI of NAME at OFFSET
        portion,       // the FILE_ESCAPE data of pass P for the TDI of NAME at OFFSET
    };
    Kind kind = opcode;
    std::uint8_t code = 0;
    std::uint8_t operand_code = 0;
    FileOffset op_offset = 0;
    std::size_t pass = 0;
    // Points into the site list of the running repeat block, so it holds only while the portions
    // are read. parse_op replaces the whole Reading before the next opcode byte is fetched.
    const EscapeSite* site = nullptr;
};

std::string opcode_name(std::uint8_t code) {
    const OpcodeInfo* info = opcode_info(code);
    return info != nullptr ? upper(info->name) : hex(code, 2);
}

std::string describe(const Reading& r) {
    switch (r.kind) {
        case Reading::opcode:
            return "where an opcode is expected";
        case Reading::operands:
            return "the operands of " + opcode_name(r.code);
        case Reading::text:
            return "the " + opcode_name(r.code) + " text";
        case Reading::pairs:
            return "the DIFFPAIRS pairs";
        case Reading::operand_byte:
            return "the " + opcode_name(r.code) + " operand byte";
        case Reading::pattern:
            return "the " + opcode_name(r.code) + " pattern";
        case Reading::operand_list:
            return "the operand list of " + opcode_name(r.code);
        case Reading::operand:
            return "the " + upper(operand_name(r.operand_code)) + " of " + opcode_name(r.code) +
                   " at " + hex(r.op_offset);
        case Reading::portion:
            return "the FILE_ESCAPE data of pass " + std::to_string(r.pass) + " for the " +
                   site_label(*r.site);
    }
    return {};
}

// One byte source of the player: the file, a repeat body or a try-loop body.
// Reading past its end can never lead to a valid file (every later byte is
// the end value 0xFF), so it fails at once, at the end offset.
class Source final : public ByteReader {
  public:
    Source(ByteInput& in, const char* name) : in_(in), name_(name) {}

    FileOffset pos() const { return in_.offset(); }
    const char* name() const { return name_; }

    std::uint8_t next() override {
        const int byte = in_.get();
        if (byte < 0) throw Failure{in_.offset(), ends()};
        if (capture_ != nullptr) capture_->push_back(static_cast<std::uint8_t>(byte));
        return static_cast<std::uint8_t>(byte);
    }
    // The bytes that did arrive are captured before the shortfall is thrown, so an operand cut off
    // by the end still has its stored bytes.
    void take(std::size_t n, Bytes& out) override {
        const std::size_t from = out.size();
        const std::size_t got = in_.read(n, out);
        if (capture_ != nullptr)
            capture_->insert(capture_->end(), out.begin() + static_cast<std::ptrdiff_t>(from),
                             out.end());
        if (got < n) throw Failure{in_.offset(), ends()};
    }
    void skip(std::size_t n) override {
        // Skipped bytes still belong to the stored form of an operand, so while a capture runs
        // they are read through take instead of being passed over.
        if (capture_ != nullptr) {
            Bytes dropped;
            take(n, dropped);
            return;
        }
        if (in_.skip(n) < n) throw Failure{in_.offset(), ends()};
    }
    // Called with the faulty fifth byte just read, so pos() - 1 is the offset of that byte.
    void bad_number() override {
        throw Failure{pos() - 1,
                      "a run count in " + describe(reading) + " has a fifth byte with bit 7 set"};
    }
    // Reads straight from the input and leaves capture_ alone: opcode numbers are kept as Number,
    // not as stored bytes. The fifth byte of a number that starts at offset 100 is at 104, hence
    // start + 4.
    Number number() {
        const FileOffset start = pos();
        const DecodedNumber d = read_number([this] { return in_.get(); });
        if (d.status == NumberStatus::truncated) throw Failure{in_.offset(), ends()};
        if (d.status == NumberStatus::too_long)
            throw Failure{start + 4,
                          describe(reading) + ": a number has a fifth byte with bit 7 set"};
        return d.number;
    }
    // Up to n bytes into out; the end is a failure.
    void bytes(std::size_t n, Bytes& out) {
        if (in_.read(n, out) < n) throw Failure{in_.offset(), ends()};
    }
    ByteInput& input() { return in_; }

    // "the file ends inside the PRINT text", "... ends where an opcode is expected"
    std::string ends() const {
        return std::string(name_) + (reading.kind == Reading::opcode ? " ends " : " ends inside ") +
               describe(reading);
    }

    Reading reading;
    Bytes* capture_ = nullptr;  // every byte read is appended here too

  private:
    ByteInput& in_;
    const char* name_;
};

// The stored bytes of one operand, as decode_data reads them.
class Capture {
  public:
    // Empties the buffer and directs the bytes of src into it for the life of this object. The
    // destructor also runs when decoding throws, so src is never left with a pointer to a field
    // that has gone. Captures do not nest: the end of one clears the pointer and restores no
    // earlier one.
    Capture(Source& src, Bytes& into) : src_(src) {
        into.clear();
        src_.capture_ = &into;
    }
    ~Capture() { src_.capture_ = nullptr; }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

  private:
    Source& src_;
};

// What the surrounding blocks allow. Each body gets a changed copy, so leaving the body brings the
// outer rules back without any undoing.
struct Context {
    bool compressed = false;
    Source* under = nullptr;  // in a repeat body: the source the escaped data comes from
    bool in_repeat = false;   // a repeat block runs (also in a try-loop inside it)
    bool in_tryloop = false;
};

class Parser {
  public:
    Parser(ParseHandler& handler, ParseSummary& summary) : handler_(&handler), summary_(summary) {}

    // Reads opcodes from src until one ends the list, or throws. Either way the handler gets the
    // opcode being read: a plain one by op() once it is complete or has failed, a scan or
    // construct by its begin call. sites collects the escaped operands of a repeat body and is
    // null elsewhere.
    void parse_ops(Source& src, const Context& ctx, int depth, std::vector<EscapeSite>* sites) {
        Level& lv = level(depth);
        Op& op = lv.op;
        for (;;) {
            reset(op);
            op.offset = src.pos();
            lv.begun = lv.body_ended = false;
            bool ends = false;
            try {
                ends = parse_op(src, ctx, lv, depth, sites);
            } catch (const Failure&) {
                op.complete = false;
                // The failure passes through the depths from the inside out, so the offset of the
                // faulty opcode is added first and those of the constructs around it follow.
                summary_.incomplete.push_back(op.offset);
                const bool construct = op.code == REPEAT || op.code == TRYLOOP;
                // A construct whose body could not be read in full has had no body_begin yet. Once
                // its first number is there it is still announced as a construct, with an empty
                // body, and closed below. If it failed before that number, it goes out as a plain
                // opcode.
                if (construct && !lv.begun && !op.numbers.empty()) {
                    handler_->body_begin(op, depth);
                    lv.begun = true;
                }
                if (!lv.begun) handler_->op(op, depth);
                // body_ended keeps a construct that failed after its body, for instance in the
                // portions of a repeat block, from being closed twice.
                if (construct && lv.begun && !lv.body_ended) handler_->body_end(op, depth);
                throw;
            }
            if (!lv.begun) handler_->op(op, depth);
            if (ends) return;
        }
    }

  private:
    // What one depth of the body needs while it is read, kept from one
    // opcode to the next so that their buffers are reused.
    struct Level {
        Op op;
        ScanOperand operand;
        Portion portion;
        Bytes body;
        std::vector<EscapeSite> sites;
        bool begun = false;       // scan_begin or body_begin went out
        bool body_ended = false;  // body_end went out
    };

    // Levels are made when a depth is first reached. They are held by pointer because callers keep
    // a Level reference while deeper calls add to the vector, which would move levels stored by
    // value.
    Level& level(int depth) {
        const auto at = static_cast<std::size_t>(depth);
        while (levels_.size() <= at)
            levels_.push_back(std::make_unique<Level>());
        return *levels_[at];
    }

    // Reads one opcode and its operands; true for ENDFILE and ENDBLOCK.
    bool parse_op(Source& src, const Context& ctx, Level& lv, int depth,
                  std::vector<EscapeSite>* sites) {
        Op& op = lv.op;
        // Back to the opcode kind, so that a source that stops here is reported as ending where an
        // opcode is expected.
        src.reading = {};
        op.code = src.next();
        if ((op.code & 0x80u) != 0)
            throw Failure{op.offset, "byte " + hex(op.code, 2) + " has bit 7 set: no opcode"};
        const OpcodeInfo* info = opcode_info(op.code);
        if (info == nullptr) {
            std::string_view what = misplaced_byte_name(op.code);
            throw Failure{op.offset, "byte " + hex(op.code, 2) +
                                         (what.empty() ? "" : " (" + std::string(what) + ")") +
                                         " is no opcode"};
        }
        src.reading = {Reading::operands, op.code};
        switch (info->operands) {
            case Operands::none:
                return op.code == ENDFILE || op.code == ENDBLOCK;
            case Operands::tap_state: {
                const FileOffset at = src.pos();
                op.byte = src.next();
                if (op.byte >= tap_state_count)
                    throw Failure{at, opcode_name(op.code) + " operand " + std::to_string(op.byte) +
                                          " is none of the TAP states 0 to 6"};
                return false;
            }
            case Operands::step:
            case Operands::byte:
                op.byte = src.next();
                return false;
            case Operands::number:
                op.numbers.push_back(src.number());
                return false;
            case Operands::pattern:
                parse_pattern(src, ctx, op, sites);
                return false;
            case Operands::scan:
                parse_scan(src, ctx, lv, depth, sites);
                return false;
            case Operands::blocksize: {
                if (ctx.in_repeat) throw Failure{op.offset, "BLOCKSIZE while a repeat block runs"};
                const FileOffset at = src.pos();
                op.byte = src.next();
                if (op.byte != BLOCKSIZE_SUBCODE)
                    throw Failure{at, "BLOCKSIZE sub-code " + hex(op.byte, 2) + " is not 0x60"};
                op.numbers.push_back(src.number());
                // Stays in force for later REPEATs until the next BLOCKSIZE. The low 16 bits
                // count, so a stored 65537 gives a body size of 1, while op.numbers keeps the
                // number as it was written.
                block_size_ = op.numbers[0].low16();
                return false;
            }
            case Operands::repeat:
                parse_repeat(src, ctx, lv, depth);
                return false;
            case Operands::text:
                op.numbers.push_back(src.number());
                src.reading.kind = Reading::text;
                src.bytes(op.numbers[0].low16(), op.text);
                return false;
            case Operands::tryloop:
                parse_tryloop(src, ctx, lv, depth);
                return false;
            case Operands::pairs: {
                op.numbers.push_back(src.number());
                src.reading.kind = Reading::pairs;
                // The count is of pairs: 3 means six more numbers, seven in op.numbers with the
                // count itself. The count is read again by index on each turn because push_back
                // may move the elements.
                for (std::size_t i = 0; i < 2u * op.numbers[0].low16(); ++i)
                    op.numbers.push_back(src.number());
                return false;
            }
        }
        return false;
    }

    // One data operand; the bytes it decodes to (all n, or when escaped
    // those before the escape).
    // Most operands lie whole in the block read ahead: they are decoded
    // from it in place, and only one that runs past it (or is faulty) byte
    // by byte from the source.
    std::size_t read_field(Source& src, std::size_t n, bool compressed, bool escapes,
                           DataField& field) {
        // The window shows bytes already read ahead and does not consume them. The in-place
        // routines report how many they used, and the input moves on by that many only when they
        // succeed; otherwise the slow path starts again at the operand's first byte.
        ByteInput& in = src.input();
        const std::span<const std::uint8_t> window = in.window();
        std::size_t consumed = 0;
        if (!handler_->wants_data()) {
            SkippedData skipped;
            if (skip_in_window(window, n, compressed, escapes, skipped, consumed))
                in.skip(consumed);
            else
                skipped = skip_data(src, n, compressed, escapes);
            field.choice = skipped.choice;
            field.escaped = skipped.escaped;
            return skipped.size;
        }
        // The buffers are swapped, not copied: the decoder fills the field's own allocation, and
        // the swap after decoding hands it back.
        decoded_.data.swap(field.data);
        if (decode_in_window(window, n, compressed, escapes, decoded_, consumed)) {
            field.stored.assign(window.begin(),
                                window.begin() + static_cast<std::ptrdiff_t>(consumed));
            in.skip(consumed);
        } else {
            // The inner scope ends the capture as soon as the operand is decoded, so the bytes
            // that follow are not added to field.stored.
            Capture capture(src, field.stored);
            decode_data(src, n, compressed, escapes, decoded_);
        }
        field.data.swap(decoded_.data);
        field.choice = decoded_.choice;
        field.escaped = decoded_.escaped;
        return field.data.size();
    }

    void parse_pattern(Source& src, const Context& ctx, Op& op, std::vector<EscapeSite>* sites) {
        op.numbers.push_back(src.number());
        const std::uint16_t bits = op.numbers[0].low16();
        // With a length of 0 nothing follows the number: no operand byte, no pattern and no
        // ENDDATA.
        if (bits == 0) return;
        src.reading.kind = Reading::operand_byte;
        op.byte = src.next();
        src.reading.kind = Reading::pattern;
        // Header and trailer patterns are plain bytes also in a COMPRESSED body.
        const std::size_t n = data_bytes(bits);
        const std::size_t decoded = read_field(src, n, false, ctx.under != nullptr, op.pattern);
        // Of the n bytes, `decoded` came from the body; the rest is read again in each pass. With
        // n = 10 and 4 bytes before the escape, every pass takes a portion of 6 bytes. The last
        // value is 0 because a pattern has no operand code.
        if (op.pattern.escaped && sites != nullptr)
            sites->push_back({n, decoded, false, op.code, op.offset, 0});
        const FileOffset at = src.pos();
        op.terminator = src.next();
        if (op.terminator != ENDDATA)
            throw Failure{at, opcode_name(op.code) + " pattern ends with " + hex(op.terminator, 2) +
                                  ", not ENDDATA (0x70)"};
    }

    void parse_scan(Source& src, const Context& ctx, Level& lv, int depth,
                    std::vector<EscapeSite>* sites) {
        Op& op = lv.op;
        op.numbers.push_back(src.number());
        const std::size_t n = data_bytes(op.numbers[0].low16());
        // Goes out before the operands are read, so they can be handed over one at a time and a
        // scan that fails half way keeps those already read.
        handler_->scan_begin(op, depth);
        lv.begun = true;
        ScanOperand& operand = lv.operand;
        for (;;) {
            reset(operand.field);
            operand.offset = src.pos();
            src.reading = {Reading::operand_list, op.code};
            operand.code = src.next();
            // These two codes have no data. TDO_REUSE is reported like any operand and the list
            // goes on; ENDDATA is reported too and is the one way out of the loop without a
            // failure.
            if (operand.code == ENDDATA || operand.code == TDO_REUSE) {
                handler_->scan_operand(operand, depth);
                if (operand.code == ENDDATA) return;
                continue;
            }
            if (!operand_has_data(operand.code))
                throw Failure{operand.offset,
                              "byte " + hex(operand.code, 2) + " in the operand list of " +
                                  opcode_name(op.code) +
                                  " is none of TDI TDO MASK TDO_REUSE RMASK ENDDATA"};
            src.reading = {Reading::operand, op.code, operand.code, op.offset};
            const std::size_t decoded =
                read_field(src, n, ctx.compressed, ctx.under != nullptr, operand.field);
            // Sites are added in the order of the operands in the body, which is the order their
            // portions have in the outer source. The compression flag is noted as well, since
            // portions are decoded after the body's context has gone.
            if (operand.field.escaped && sites != nullptr)
                sites->push_back({n, decoded, ctx.compressed, op.code, op.offset, operand.code});
            handler_->scan_operand(operand, depth);
        }
    }

    // A body of `size` bytes from src into lv.body; body_begin goes out
    // once it is there.
    void take_body(Source& src, Level& lv, int depth, std::size_t size, const char* what) {
        Op& op = lv.op;
        // Offset and size are set before the read, so a construct that is cut short still tells
        // where its body starts and how long it should have been.
        op.body_offset = src.pos();
        op.body_size = size;
        lv.body.clear();
        if (src.input().read(size, lv.body) < size)
            throw Failure{src.pos(), std::string(src.name()) + " ends inside " + what};
        handler_->body_begin(op, depth);
        lv.begun = true;
    }

    // Parses a body, handing its opcodes out at depth + 1, then the bytes
    // after its end.
    void parse_body(Level& lv, const char* name, const Context& inner, int depth,
                    std::vector<EscapeSite>* sites) {
        // The input over the copied body starts counting at body_offset, so offsets in opcodes and
        // failures inside the body are file offsets.
        ByteInput in(lv.body, lv.op.body_offset);
        Source body(in, name);
        parse_ops(body, inner, depth + 1, sites);
        // Parsing stops after the first ending opcode, which need not be the last byte. If a
        // 10-byte body at offset 200 ends its opcodes at 206, rest is 6 and the last 4 bytes go to
        // body_rest.
        const auto rest = static_cast<std::size_t>(body.pos() - lv.op.body_offset);
        handler_->body_rest(lv.op, std::span<const std::uint8_t>(lv.body).subspan(rest), body.pos(),
                            depth);
    }

    // For a body that never runs: true when it is valid opcodes. Nothing is
    // handed out and the parser's state is as before.
    bool parses_alone(Level& lv, const char* name, const Context& inner, int depth,
                      std::string* reason) {
        // A trial run on the body already in lv.body. The handler, the block size and the length
        // of the incomplete list are saved first and put back on both outcomes; without that, a
        // BLOCKSIZE or a failure in the trial would leak into the real parse.
        QuietHandler quiet;
        ParseHandler* const saved = handler_;
        const std::optional<std::uint16_t> block_size = block_size_;
        const std::size_t incomplete = summary_.incomplete.size();
        std::vector<EscapeSite> sites;
        bool ok = true;
        handler_ = &quiet;
        try {
            ByteInput in(lv.body, lv.op.body_offset);
            Source body(in, name);
            parse_ops(body, inner, depth + 1, &sites);
        } catch (const Failure& failure) {
            ok = false;
            *reason = failure.reason;
        }
        handler_ = saved;
        block_size_ = block_size;
        summary_.incomplete.resize(incomplete);
        return ok;
    }

    // Closes a construct whose body stays bytes. take_body must have run, since the handler has to
    // have had body_begin before body_raw.
    void keep_raw(Level& lv, const std::string& reason, int depth) {
        handler_->body_raw(lv.op, lv.body, reason, depth);
        handler_->body_end(lv.op, depth);
        lv.body_ended = true;
    }

    void end_body(Level& lv, int depth) {
        handler_->body_end(lv.op, depth);
        lv.body_ended = true;
    }

    void parse_repeat(Source& src, const Context& ctx, Level& lv, int depth) {
        Op& op = lv.op;
        // This and the block size are tested before the pass count is read, so a REPEAT refused
        // here has no numbers and parse_ops hands it out as a plain opcode.
        if (ctx.in_repeat) throw Failure{op.offset, "REPEAT while a repeat block runs"};
        if (!block_size_)
            throw Failure{op.offset, "REPEAT with no BLOCKSIZE before it: no repeat body size"};
        op.numbers.push_back(src.number());
        const std::size_t size = *block_size_;
        const std::uint16_t passes = op.numbers[0].low16();
        // The code below needs at least one byte: it looks at the last one, and size - 1 would
        // wrap for 0.
        if (size == 0) throw Failure{op.offset, "the repeat body is empty (BLOCKSIZE 0)"};
        take_body(src, lv, depth, size, "the repeat body");
        // Offset of the body's last byte: a body of 8 bytes at 100 has it at 107.
        const FileOffset last = op.body_offset + size - 1;
        const bool ends_with_endblock = lv.body.back() == ENDBLOCK;
        Context inner = ctx;
        // Escaped data comes from the source that held the REPEAT itself: the file, or the
        // try-loop body when the REPEAT is inside one.
        inner.under = &src;
        inner.in_repeat = true;
        std::string reason;
        // With no passes, a body of invalid opcodes is kept as bytes, provided that its last byte
        // is ENDBLOCK. Without that byte the normal path below is taken and ends in a failure.
        if (passes == 0 && ends_with_endblock &&
            !parses_alone(lv, "the repeat body", inner, depth, &reason)) {
            keep_raw(lv, reason, depth);
            return;
        }
        std::vector<EscapeSite>& sites = lv.sites;
        sites.clear();
        try {
            parse_body(lv, "the repeat body", inner, depth, &sites);
        } catch (const Failure& failure) {
            end_body(lv, depth);
            // The player tests the last byte before it runs a pass.
            if (!ends_with_endblock && failure.offset >= last) throw not_endblock(last);
            throw;
        }
        end_body(lv, depth);
        // Reached when an ending opcode came early and other bytes follow it: the opcodes were
        // valid, but the last byte still has to be ENDBLOCK.
        if (!ends_with_endblock) throw not_endblock(last);
        if (sites.empty()) return;
        Portion& portion = lv.portion;
        // The portions lie directly behind the body, all sites of pass 1 first, then all of pass
        // 2. Two passes over sites A and B give A, B, A, B. The handler sees passes counted from
        // 1, and sites by their index from 0.
        for (std::uint16_t p = 0; p < passes; ++p) {
            handler_->pass_begin(op, std::size_t{p} + 1, depth);
            for (std::size_t s = 0; s < sites.size(); ++s) {
                const EscapeSite& site = sites[s];
                reset(portion.field);
                portion.offset = src.pos();
                portion.site = s;
                src.reading = {Reading::portion};
                src.reading.pass = std::size_t{p} + 1;
                src.reading.site = &site;
                // Just the bytes missing after the prefix are read, in the site's own compression.
                // Escapes are off, so a portion cannot hand over to yet another source.
                read_field(src, site.bytes - site.prefix, site.compressed, false, portion.field);
                handler_->portion(portion, site, depth);
            }
        }
    }

    void parse_tryloop(Source& src, const Context& ctx, Level& lv, int depth) {
        Op& op = lv.op;
        if (ctx.in_tryloop) throw Failure{op.offset, "TRYLOOP while a try-loop runs"};
        op.numbers.push_back(src.number());
        op.numbers.push_back(src.number());
        const std::uint16_t tries = op.numbers[0].low16();
        // The first number is the count of tries, the second the body size in bytes. A size of 0
        // is not refused here: the empty body then fails where its first opcode is expected, or is
        // kept as raw bytes when there are no tries.
        take_body(src, lv, depth, op.numbers[1].low16(), "the try-loop body");
        // FILE_ESCAPE is not recognised in a try-loop body, also inside a
        // repeat body: the player reads the try-loop buffer there.
        Context inner = ctx;
        inner.under = nullptr;
        inner.in_tryloop = true;
        // Saved before the body is parsed, because a BLOCKSIZE in it changes block_size_. When the
        // body does run, the new value stays in force after the try-loop.
        const std::optional<std::uint16_t> block_size = block_size_;
        std::string reason;
        if (tries == 0 && !parses_alone(lv, "the try-loop body", inner, depth, &reason)) {
            keep_raw(lv, reason, depth);
            return;
        }
        try {
            // No site list is needed: with `under` null, operands in this body are read with
            // escapes off.
            parse_body(lv, "the try-loop body", inner, depth, nullptr);
        } catch (const Failure&) {
            end_body(lv, depth);
            throw;
        }
        end_body(lv, depth);
        // A body that never runs sets no repeat body size.
        if (tries == 0) block_size_ = block_size;
    }

    static Failure not_endblock(FileOffset last) {
        return Failure{last, "the repeat body does not end with ENDBLOCK (0x59)"};
    }

    ParseHandler* handler_;
    ParseSummary& summary_;
    std::vector<std::unique_ptr<Level>> levels_;
    DecodedData decoded_;
    // Empty until the first BLOCKSIZE, which differs from a size of 0: parse_repeat refuses both,
    // with different reasons.
    std::optional<std::uint16_t> block_size_;
};

// The header: integrity marker and word, version tag, leading body byte.
// False when it is not complete and valid; summary.error says why.
bool parse_header(ByteInput& in, ParseSummary& s) {
    Header& header = s.header;
    const FileOffset start = in.offset();
    const int first = in.get();
    header.marker = first == INTEGRITY_MARKER;
    header.has_tag = header.has_leading = false;
    auto fail = [&](FileOffset offset, std::string reason) {
        s.error = ParseError{offset, std::move(reason)};
        return false;
    };
    int pending = first;  // without the marker the first byte belongs to the tag
    if (header.marker) {
        const int high = in.get();
        // If the high byte is missing, low becomes -1 as well, so one test covers both. The high
        // byte comes first: 0x12 then 0x34 gives 0x1234.
        const int low = high < 0 ? -1 : in.get();
        if (low < 0) return fail(in.offset(), "the file ends inside the integrity word");
        header.word = static_cast<std::uint16_t>(high << 8 | low);
        s.word_read = true;
        pending = in.get();
    }
    // Marker and word take three bytes; without the marker the tag starts at the first byte.
    const FileOffset tag_at = start + (header.marker ? 3 : 0);
    std::array<std::uint8_t, tag_size> tag{};
    for (std::size_t i = 0; i < tag_size; ++i) {
        // The tag's first byte was already read into pending. An empty file has -1 there and fails
        // as ending inside the version tag.
        const int byte = i == 0 ? pending : in.get();
        if (byte < 0) return fail(in.offset(), "the file ends inside the version tag");
        tag[i] = static_cast<std::uint8_t>(byte);
        const std::string_view read(reinterpret_cast<const char*>(tag.data()), i + 1);
        // The bytes so far are compared with the same length of each known tag, so the failure
        // points at the first byte that fits none. For __ZOK4.0 that is index 5, the 4. When the
        // loop ends, the whole tag has matched.
        if (std::none_of(supported_tags.begin(), supported_tags.end(),
                         [&](std::string_view known) { return known.substr(0, i + 1) == read; }))
            return fail(tag_at + i,
                        "the version tag is none of __ZOK2.0 __ZOK3.0 ____12.0 ____12.1");
    }
    header.tag = tag;
    header.has_tag = s.tag_read = true;
    const FileOffset at = tag_at + tag_size;
    const int leading = in.get();
    if (leading < 0) return fail(at, "the file ends before the leading body byte");
    // Stored before it is tested, so the header shows a wrong byte too; has_leading stays false
    // then.
    header.leading = static_cast<std::uint8_t>(leading);
    if (header.leading != COMPRESSED && header.leading != UNCOMPRESSED)
        return fail(at, "leading body byte " + hex(header.leading, 2) +
                            " is neither COMPRESSED (0xF1) nor UNCOMPRESSED (0xF2)");
    header.has_leading = s.leading_read = true;
    return true;
}

}  // namespace

// A plain search is enough: one failure ends the parse, so the list has at most one entry for each
// depth that was open.
bool ParseSummary::is_incomplete(FileOffset offset) const {
    return std::find(incomplete.begin(), incomplete.end(), offset) != incomplete.end();
}

// Returns faults in the summary instead of throwing them as Failure. The handler gets no call
// until the header is valid, and after a fault no trailing bytes: trailing_offset is set only when
// the opcodes came to their end.
ParseSummary parse_stream(ByteInput& in, ParseHandler& handler) {
    ParseSummary summary;
    if (!parse_header(in, summary)) {
        summary.size = in.offset();
        return summary;
    }
    Parser parser(handler, summary);
    Source top(in, "the file");
    Context ctx;
    ctx.compressed = summary.header.leading == COMPRESSED;
    try {
        parser.parse_ops(top, ctx, 0, nullptr);
    } catch (const Failure& failure) {
        summary.error = ParseError{failure.offset, failure.reason};
        summary.size = in.offset();
        return summary;
    }
    summary.trailing_offset = in.offset();
    Bytes piece;
    for (;;) {
        piece.clear();
        const FileOffset at = in.offset();
        if (in.read(trailing_piece, piece) == 0) break;
        handler.trailing(piece, at);
    }
    summary.size = in.offset();
    return summary;
}

Survey survey_program(ByteInput& in) {
    // Only a file with the marker has a word to compute.
    if (in.peek() == INTEGRITY_MARKER) in.keep_crc();
    QuietHandler quiet;
    Survey survey;
    survey.summary = parse_stream(in, quiet);
    // A second reading stops at the same fault: no copy of the bytes after
    // it is needed.
    if (survey.summary.error) in.copy_to(nullptr);
    // After a fault parse_stream stops where it is, so the rest is passed over here; the size is
    // then that of the whole file, and the word is asked for after the last byte.
    in.skip_to_end();
    survey.summary.size = in.offset();
    if (survey.summary.word_read) survey.computed_word = in.crc();
    return survey;
}

}  // namespace zok::format

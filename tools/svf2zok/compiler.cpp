// SPDX-License-Identifier: Apache-2.0
#include "compiler.h"

#include <algorithm>
#include <array>

#include "core/engine_state.h"
#include "core/opcodes.h"
#include "jtag/clock.h"
#include "numbers.h"
#include "zokformat/crc.h"

namespace svf2zok {

namespace {

using zok::TapState;

// The flags another program file of the same run may have left set: a
// cascade would keep scans in the shift state, a pending shift would move
// TDI bits, a USERCODE check would turn a compare into a message.
constexpr std::uint16_t inherited_flags =
    zok::FLOW_CASCADE | zok::FLOW_PENDING_SHL | zok::FLOW_PENDING_SHR | zok::FLOW_UCODE_CHECK;

// The player's initial rate, which is also as fast as it clocks.
constexpr std::uint32_t full_speed_hz = 1000000;

// Time as the player measures it. TCK has no timer behind it: a cycle is
// 3 x s pin writes, s the stretch of the rate in force, and the player's
// rates take three pin writes for a microsecond (its 1000 kHz is the cycle
// of three). Times of TCK cycles are counted here in pin writes.
constexpr std::uint64_t writes_per_us = 3;
constexpr std::uint64_t writes_per_ms = 3000;

// Pin writes of one TCK cycle after FREQUENCY hz.
std::uint64_t cycle_writes(std::uint32_t hz) {
    return 3u * zok::tck_stretch_count(player_khz(hz));
}

// A walk from RESET to RESET: six TMS-high cycles, each after its TMS
// write, then TDI and TMS low.
constexpr std::uint64_t walk_clocks = 6;
std::uint64_t walk_writes(std::uint32_t hz) {
    return walk_clocks * (cycle_writes(hz) + 1) + 2;
}

// The slowest TCK the player makes: the stretch of its lowest rate, 1 kHz
// (a FREQUENCY below 1000 Hz gives the same), as microseconds a cycle.
std::uint64_t slowest_cycle_us() {
    return zok::tck_stretch_count(1);
}

// Pin writes as microseconds for a message, rounded up.
std::string microseconds(std::uint64_t writes) {
    return std::to_string((writes + writes_per_us - 1) / writes_per_us) + " us";
}

const Item* item_at(const Statement& st, std::size_t i) {
    return i < st.items.size() ? &st.items[i] : nullptr;
}

// The position just after the statement's last item, for "missing ..." errors.
Pos after_last(const Statement& st) {
    return st.items.empty() ? st.pos : st.items.back().pos;
}

// Reads item 0 for its messages, so it needs a statement whose first item is a word;
// Compiler::statement ensures that before it calls a handler.
const Item& word_at(const Statement& st, std::size_t i, const char* what) {
    const Item* item = item_at(st, i);
    if (item == nullptr) {
        throw SvfError(after_last(st), st.items[0].text + ": " + what + " expected");
    }
    if (item->kind != Item::Kind::word) {
        throw SvfError(item->pos, st.items[0].text + ": " + what + " expected, not data");
    }
    return *item;
}

Decimal number_at(const Statement& st, std::size_t i, const char* what) {
    const Item& item = word_at(st, i, what);
    std::optional<Decimal> value = parse_decimal(item.text);
    if (!value)
        throw SvfError(item.pos,
                       st.items[0].text + ": " + what + " expected, not " + quoted(item.text));
    return *value;
}

// A count of bits or cycles: a whole number, at most `limit`.
std::uint64_t whole_at(const Statement& st, std::size_t i, const char* what, std::uint64_t limit) {
    const Decimal value = number_at(st, i, what);
    const Scaled whole = scale(value, 0);
    const Pos pos = st.items[i].pos;
    // The fraction is tested before the limit, so 8.5 is reported as not whole even when it is
    // also too large.
    if (whole.fraction)
        throw SvfError(pos, st.items[0].text + ": " + what + " must be a whole number");
    if (whole.overflow || whole.whole > limit) {
        throw SvfError(pos, st.items[0].text + ": " + what + " above " + std::to_string(limit));
    }
    return whole.whole;
}

// Returns nullopt instead of throwing, so that runtest can probe for an optional run state and
// state can word its own error.
std::optional<Ieee> state_word(const Item& item) {
    if (item.kind != Item::Kind::word) return std::nullopt;
    return svf_state(item.text);
}

// RESET IDLE DRPAUSE IRPAUSE, as ENDIR, ENDDR, RUNTEST and the end of a
// STATE take them.
TapState stable_at(const Statement& st, std::size_t i, const char* what) {
    const Item& item = word_at(st, i, what);
    const std::optional<Ieee> s = svf_state(item.text);
    if (!s)
        throw SvfError(item.pos, st.items[0].text + ": " + quoted(item.text) + " is no TAP state");
    if (!is_stable(*s)) {
        throw SvfError(item.pos, st.items[0].text + ": " + item.text +
                                     " is no stable state (RESET, IDLE, DRPAUSE or IRPAUSE)");
    }
    // The dereference relies on the stable check above: a state outside the four stable ones need
    // not have a counterpart in the player.
    return *player_state(*s);
}

// Handlers call this with the index after the last operand they consumed, so that leftover words
// or data are an error rather than silently dropped.
void no_more(const Statement& st, std::size_t i) {
    if (const Item* extra = item_at(st, i)) {
        throw SvfError(extra->pos, st.items[0].text + ": unexpected " +
                                       (extra->kind == Item::Kind::word ? quoted(extra->text)
                                                                        : std::string("data")));
    }
}

// Bits fill each byte from the top, so the padding of the last byte is its low end and is ignored.
// For 12 bits the first byte must be 0xFF and the second is tested under 0xF0.
bool all_ones(std::span<const std::uint8_t> bytes, std::uint32_t bits) {
    const std::size_t whole = bits / 8;
    for (std::size_t k = 0; k < whole; ++k) {
        if (bytes[k] != 0xFF) return false;
    }
    if (const unsigned rest = bits % 8; rest != 0) {
        const auto want = static_cast<std::uint8_t>(0xFFu << (8 - rest));
        if ((bytes[whole] & want) != want) return false;
    }
    return true;
}

// Looks at whole bytes, padding included, so it depends on the padding being zero. bits_of and
// BitString both keep it so.
bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// A bit string in the player's order (bit i is bit 7 - i mod 8 of byte
// i / 8), built in shifting order from the parts of a scan.
class BitString {
  public:
    // The first n bits of src; src holds no set bit past them.
    void append(std::span<const std::uint8_t> src, std::uint64_t n) {
        const auto bytes = static_cast<std::size_t>((n + 7) / 8);
        const auto at = static_cast<std::size_t>(bits_ / 8);
        const unsigned offset = static_cast<unsigned>(bits_ % 8);
        bits_ += n;
        // New bytes come in as zero, and the bits past the old end were zero already; the ORs
        // below depend on both.
        data_.resize(static_cast<std::size_t>((bits_ + 7) / 8), 0);
        if (offset == 0) {
            std::copy_n(src.begin(), bytes, data_.begin() + static_cast<std::ptrdiff_t>(at));
            return;
        }
        // Each source byte is split over two target bytes. Appending 6 bits abcdef to 12 existing
        // ones gives at 1 and offset 4: byte 1 receives abcd in its low half and byte 2 starts
        // with ef.
        for (std::size_t k = 0; k < bytes; ++k) {
            data_[at + k] |= static_cast<std::uint8_t>(src[k] >> offset);
            // When there is no next byte, what would spill is only padding of the source. Adding 3
            // bits to 12 gives 15, which still fits in two bytes.
            if (at + k + 1 < data_.size())
                data_[at + k + 1] |= static_cast<std::uint8_t>(src[k] << (8 - offset));
        }
    }
    void fill(bool one, std::uint64_t n) {
        // Zeros need no writing, since growing the vector already supplies them.
        if (!one) {
            bits_ += n;
            data_.resize(static_cast<std::size_t>((bits_ + 7) / 8), 0);
            return;
        }
        // Whole bytes of ones break append's rule about set bits past n, so the excess is cut from
        // the last byte afterwards. Without that, a later append would OR its bits into ones and
        // lose its zeros.
        const Bytes ones(static_cast<std::size_t>((n + 7) / 8), 0xFF);
        append(ones, n);
        if (const unsigned rest = static_cast<unsigned>(bits_ % 8); rest != 0)
            data_.back() &= static_cast<std::uint8_t>(0xFFu << (8 - rest));
    }
    std::uint64_t bits() const { return bits_; }
    const Bytes& bytes() const { return data_; }

  private:
    Bytes data_;
    std::uint64_t bits_ = 0;
};

}  // namespace

std::int16_t player_khz(std::uint32_t hz) {
    std::uint32_t khz = hz / 1000u;
    if (khz == 1) khz = 1000;
    if (khz > 32767) khz = 32767;
    return static_cast<std::int16_t>(khz);
}

// Throws only for the two parallel I/O commands and returns for any other word, so a caller still
// has to report an unknown command itself.
void check_command(const Item& command) {
    if (command.text == "PIOMAP" || command.text == "PIO") {
        throw SvfError(command.pos, command.text +
                                        " is refused: the board drives no parallel I/O pins, "
                                        "only TCK, TMS and TDI, and reads TDO");
    }
}

// Zero can mean absent because item 0 is the command word. The keyword of a value sits one item
// before it, which is how scan finds the position of TDO for its warnings.
struct Compiler::Operands {
    // Item index of each value given, 0 when absent.
    std::size_t tdi = 0, tdo = 0, mask = 0, smask = 0;
};

Compiler::Compiler(ProgramWriter* out, WarningSink warn, const ChainTarget* target)
    : out_(out),
      warn_(std::move(warn)),
      target_(target),
      player_hz_(full_speed_hz),
      // The player's reset before the file selects the IDCODE register.
      idcode_selected_(target != nullptr && !target->idcodes.empty()) {}

// Writes out settings that another program file may have changed, so that the player agrees with
// this object's record. The order of calls is begin, then the statements, then end.
void Compiler::begin(std::uint32_t scan_size) {
    if (out_ == nullptr) return;
    out_->opcode(zok::CLEARFLAGS);
    out_->number(inherited_flags);
    out_->opcode(zok::RETRYMODE);
    out_->byte(1);
    emit_frequency(full_speed_hz);
    out_->opcode(zok::ENDIR);
    // Both end states are sent here because end_state writes an opcode only when the value
    // changes.
    out_->byte(end_ir_);
    out_->opcode(zok::ENDDR);
    out_->byte(end_dr_);
    // set_pattern leaves out a pattern equal to its own record, so the player has to start with
    // all four empty; otherwise a header left by another file could stay in force around the first
    // scan.
    for (std::uint8_t code : {zok::HIR, zok::TIR, zok::HDR, zok::TDR})
        out_->pattern(code, 0, {});
    // Zero leaves the opcode out, and the player's scan size is then not touched by this program.
    if (scan_size != 0) {
        out_->opcode(zok::SCANSIZE);
        out_->number(scan_size);
    }
}

void Compiler::end() {
    if (out_ != nullptr) out_->opcode(zok::ENDFILE);
}

// An empty statement is ignored. Anything else must start with a word, which the handlers and
// their error messages take for granted.
void Compiler::statement(const Statement& st) {
    if (st.items.empty()) return;
    // Kept for emit_line_comment, which is reached deep inside a scan and has no access to the
    // statement.
    statement_start_ = st.pos;
    statement_end_ = st.end;
    const Item& command = st.items[0];
    if (command.kind != Item::Kind::word) throw SvfError(command.pos, "command expected");
    const std::string& name = command.text;
    if (name == "SIR") {
        scan(st, true);
    } else if (name == "SDR") {
        scan(st, false);
    } else if (name == "HIR") {
        header_trailer(st, zok::HIR);
    } else if (name == "TIR") {
        header_trailer(st, zok::TIR);
    } else if (name == "HDR") {
        header_trailer(st, zok::HDR);
    } else if (name == "TDR") {
        header_trailer(st, zok::TDR);
    } else if (name == "RUNTEST") {
        runtest(st);
    } else if (name == "STATE") {
        state(st);
    } else if (name == "ENDIR") {
        end_state(st, true);
    } else if (name == "ENDDR") {
        end_state(st, false);
    } else if (name == "FREQUENCY") {
        frequency(st);
    } else if (name == "TRST") {
        trst(st);
    } else {
        // Runs before the general error so that PIO and PIOMAP get an explanation instead of being
        // called unknown.
        check_command(command);
        throw SvfError(command.pos, "unknown SVF command " + quoted(name));
    }
}

// ---------------------------------------------------------------------------
// Data values

Bytes Compiler::bits_of(const Statement& st, std::size_t item, std::uint64_t length) const {
    const HexValue& value = st.values[st.items[item].value];
    Bytes out;
    // Without a writer the result is empty whatever the length, so code that runs in that mode
    // must not index into it. Decisions needed there use the parsed value, as mask_zero does.
    if (out_ == nullptr) return out;
    // Bit i of the SVF value is bit i of the string: byte k of the string is
    // the value's byte k (least significant first) with its bits reversed.
    const std::size_t n = static_cast<std::size_t>((length + 7) / 8);
    const std::size_t m = value.digits.size();
    out.resize(n);
    const std::uint8_t* d = value.digits.data();
    // Digits are stored most significant first, so k counts from their end, and digits missing at
    // the front read as zero. The value ABC for 12 bits gives 0xBC reversed, 0x3D, and then 0x0A
    // reversed, 0x50, whose low four bits are padding.
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t lo = 2 * k, hi = 2 * k + 1;
        const unsigned low = lo < m ? d[m - 1 - lo] : 0u;
        const unsigned high = hi < m ? d[m - 1 - hi] : 0u;
        out[k] = zok::format::reverse_bits(static_cast<std::uint8_t>((high << 4) | low));
    }
    return out;
}

// Only locates and checks the operands; the bytes are built later by bits_of. Items after the
// length are read as pairs of keyword and value, in any order, and a slot already filled reveals a
// repeated keyword.
Compiler::Operands Compiler::read_operands(const Statement& st, std::uint64_t length) {
    Operands ops;
    for (std::size_t i = 2; i < st.items.size(); i += 2) {
        const Item& key = st.items[i];
        if (key.kind != Item::Kind::word) {
            throw SvfError(key.pos,
                           st.items[0].text + ": TDI, TDO, MASK or SMASK expected before data");
        }
        std::size_t* slot = nullptr;
        if (key.text == "TDI") slot = &ops.tdi;
        if (key.text == "TDO") slot = &ops.tdo;
        if (key.text == "MASK") slot = &ops.mask;
        if (key.text == "SMASK") slot = &ops.smask;
        if (slot == nullptr) {
            throw SvfError(key.pos, st.items[0].text + ": " + quoted(key.text) +
                                        " is none of TDI, TDO, MASK, SMASK");
        }
        if (*slot != 0)
            throw SvfError(key.pos, st.items[0].text + ": " + key.text + " given twice");
        const Item* value = item_at(st, i + 1);
        if (value == nullptr || value->kind != Item::Kind::value) {
            throw SvfError(
                value == nullptr ? key.pos : value->pos,
                st.items[0].text + ": " + key.text + " must be followed by a value in parentheses");
        }
        const HexValue& hex = st.values[value->value];
        // Only significant bits count, so extra leading zeros are accepted. For a length of 6, 3F
        // passes and 40, with seven significant bits, is refused. This also keeps the padding of
        // the converted bytes zero, which BitString::append and all_zero need.
        if (hex.significant_bits > length) {
            throw SvfError(hex.pos, st.items[0].text + ": " + key.text +
                                        " has bits set beyond the " + std::to_string(length) +
                                        " bits of the scan");
        }
        *slot = i + 1;
    }
    return ops;
}

// ---------------------------------------------------------------------------
// SIR and SDR

void Compiler::scan(const Statement& st, bool ir) {
    const std::uint64_t length = whole_at(st, 1, "length in bits", max_long_scan_bits);
    const Pos length_pos = st.items[1].pos;
    if (length == 0) {
        throw SvfError(length_pos, st.items[0].text +
                                       " of 0 bits is refused: the player shifts at least one bit "
                                       "in every scan");
    }
    if (ir && target_ != nullptr && length > target_->ir_length) {
        throw SvfError(length_pos, "SIR of " + std::to_string(length) +
                                       " bits is longer than the instruction register of " +
                                       quoted(target_->name) + " (" +
                                       std::to_string(target_->ir_length) + " bits)");
    }
    const Operands ops = read_operands(st, length);
    Remembered& r = ir ? sir_ : sdr_;
    if (!r.valid || r.length != length) {
        if (ops.tdi == 0) {
            throw SvfError(
                st.items[0].pos,
                st.items[0].text + ": TDI must be given: " +
                    (r.valid ? "the last " + st.items[0].text + " had " + std::to_string(r.length) +
                                   " bits, not " + std::to_string(length)
                             : std::string("there is no earlier ") + st.items[0].text));
        }
        r = Remembered{};
        r.valid = true;
        r.length = length;
    }
    if (ops.tdi != 0) {
        r.tdi = bits_of(st, ops.tdi, length);
        r.tdi_low = st.values[st.items[ops.tdi].value].low_bits;
    }
    if (ops.mask != 0) {
        r.mask = bits_of(st, ops.mask, length);
        r.mask_all_ones = false;
        r.mask_zero = st.values[st.items[ops.mask].value].significant_bits == 0;
        r.mask_low = st.values[st.items[ops.mask].value].low_bits;
    }
    if (target_ != nullptr) {
        if (ir) {
            note_instruction(r, state_ == zok::IRPAUSE);
        } else {
            check_idcode(st, ops, r);
        }
    }
    const Bytes tdo = ops.tdo != 0 ? bits_of(st, ops.tdo, length) : Bytes{};
    ScanBits data{r.tdi, tdo, ops.tdo != 0, {}};
    if (!r.mask_all_ones) data.mask = r.mask;

    const Remembered& head = ir ? hir_ : hdr_;
    const Remembered& tail = ir ? tir_ : tdr_;
    // The player shifts its headers and trailers without looking at TDO:
    // when the file's compare them, the whole scan is one compared scan.
    const bool joined = head.compares() || tail.compares();
    // A long SIR shifts its trailer after its last piece only.
    use_patterns(ir, joined, true, !ir || length <= max_scan_bits);
    if (!joined) {
        emit_scan(ir, length, data, ops.tdo != 0 ? st.items[ops.tdo - 1].pos : Pos{}, false);
        return;
    }
    const std::uint64_t outer_head =
        target_ == nullptr ? 0 : (ir ? target_->ir_head_bits : target_->dr_head_bits);
    const std::uint64_t outer_tail =
        target_ == nullptr ? 0 : (ir ? target_->ir_tail_bits : target_->dr_tail_bits);
    const std::uint64_t total = outer_head + head.length + length + tail.length + outer_tail;
    const Pos compare_at = ops.tdo != 0 ? st.items[ops.tdo - 1].pos : st.items[0].pos;
    if (out_ == nullptr) {
        emit_scan(ir, total, ScanBits{{}, {}, true, {}}, compare_at, true);
        return;
    }
    BitString tdi, expected, mask;
    const auto bypass = [&](std::uint64_t n) {
        // Devices held in BYPASS by --device: never compared.
        tdi.fill(ir, n);
        expected.fill(false, n);
        mask.fill(false, n);
    };
    const auto part = [&](const Remembered& p) {
        if (p.length == 0) return;
        tdi.append(p.tdi, p.length);
        if (p.has_tdo) {
            expected.append(p.tdo, p.length);
        } else {
            expected.fill(false, p.length);
        }
        if (!p.compares()) {
            mask.fill(false, p.length);
        } else if (p.mask_all_ones) {
            mask.fill(true, p.length);
        } else {
            mask.append(p.mask, p.length);
        }
    };
    bypass(outer_head);
    part(head);
    tdi.append(data.tdi, length);
    if (data.compare) {
        expected.append(data.tdo, length);
        if (data.mask.empty()) {
            mask.fill(true, length);
        } else {
            mask.append(data.mask, length);
        }
    } else {
        expected.fill(false, length);
        mask.fill(false, length);
    }
    part(tail);
    bypass(outer_tail);
    emit_scan(ir, total, ScanBits{tdi.bytes(), expected.bytes(), true, mask.bytes()}, compare_at,
              true);
}

// With a target: what its instruction register holds after this SIR, as
// far as the IDCODE check needs it. An SIR that resumes a shift in Pause-IR
// continues one whose start is not looked at.
void Compiler::note_instruction(const Remembered& sir, bool resumed) {
    const unsigned n = target_->ir_length;
    const std::uint64_t ir_mask = n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    if (resumed || sir.length != n) {
        idcode_selected_ = false;
        return;
    }
    const std::uint64_t opcode = sir.tdi_low & ir_mask;
    idcode_selected_ = std::find(target_->idcode_opcodes.begin(), target_->idcode_opcodes.end(),
                                 opcode) != target_->idcode_opcodes.end();
}

// With a target whose IDCODE register is selected: a 32-bit SDR that
// expects bits no IDCODE of the device has was written for another device
// (or for another revision than the chain or BSDL file names).
void Compiler::check_idcode(const Statement& st, const Operands& ops, const Remembered& sdr) {
    if (!idcode_selected_ || ops.tdo == 0 || sdr.length != 32) return;
    const auto expected = static_cast<std::uint32_t>(st.values[st.items[ops.tdo].value].low_bits);
    const auto mask = static_cast<std::uint32_t>(sdr.mask_all_ones ? 0xFFFFFFFFu : sdr.mask_low);
    std::string devices;
    for (const IdcodePattern& id : target_->idcodes) {
        if (((expected ^ id.value) & mask & id.mask) == 0) return;
        char text[64];
        std::snprintf(text, sizeof text, "0x%08X MASK 0x%08X", id.value, id.mask);
        if (!devices.empty()) devices.append(" or ");
        devices.append(text).append(" (").append(id.origin).append(")");
    }
    char svf[64];
    std::snprintf(svf, sizeof svf, "0x%08X MASK 0x%08X", expected, mask);
    warn(st.items[ops.tdo - 1].pos, std::string("SDR expects the IDCODE ") + svf +
                                        ", which cannot be that of " + quoted(target_->name) +
                                        ", " + devices + ": is the file for another device?");
}

// The scan as one SIR or SDR opcode, or an SDR longer than the player's
// 16-bit length as cascaded pieces. A scan that starts in the pause state
// of its own kind resumes there, as the player's walk does: through Exit2
// straight back into Shift, with no new capture, so that a long shift a
// file writes as many SDRs with ENDDR DRPAUSE is one shift for the devices.
void Compiler::emit_scan(bool ir, std::uint64_t bits, const ScanBits& data, Pos compare_at,
                         bool joined) {
    if (bits <= max_scan_bits) {
        emit_scan_piece(ir ? zok::SIR : zok::SDR, static_cast<std::uint32_t>(bits), data, 0);
        state_ = ir ? end_ir_ : end_dr_;
        if (state_ == zok::RESET)
            idcode_selected_ = target_ != nullptr && !target_->idcodes.empty();
        return;
    }
    if (data.compare) {
        warn(compare_at,
             std::string(ir ? "SIR" : "SDR") + " of " + std::to_string(bits) +
                 " bits is compared in pieces of " + std::to_string(piece_bits) +
                 " bits: a mismatch ends the scan after its piece, and the player's closing "
                 "reset then passes Update-" +
                 (ir ? "IR" : "DR") + " with the register only partly shifted");
    }
    const std::uint64_t pieces = (bits + piece_bits - 1) / piece_bits;
    if (ir) {
        // SIRs that end in Pause-IR, each resumed by the next through
        // Exit2-IR with no new capture: the devices see one shift with one
        // Capture-IR and one Update-IR. The header goes before the first
        // piece only, the trailer after the last only.
        const bool end_elsewhere = end_ir_ != zok::IRPAUSE;
        if (end_elsewhere && out_ != nullptr) {
            out_->opcode(zok::ENDIR);
            out_->byte(zok::IRPAUSE);
        }
        for (std::uint64_t p = 0; p < pieces; ++p) {
            const std::uint64_t first = p * piece_bits;
            const auto piece =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(piece_bits, bits - first));
            const bool last = p + 1 == pieces;
            if (p != 0) use_patterns(true, joined, false, last);
            if (last && end_elsewhere && out_ != nullptr) {
                out_->opcode(zok::ENDIR);
                out_->byte(end_ir_);
            }
            emit_scan_piece(zok::SIR, piece, data, static_cast<std::size_t>(first / 8));
        }
        state_ = end_ir_;
        if (state_ == zok::RESET)
            idcode_selected_ = target_ != nullptr && !target_->idcodes.empty();
        return;
    }
    // Pieces cascaded in Shift-DR. The first enters from Pause-DR, so that
    // it shifts the header.
    go_to(zok::DRPAUSE);
    if (out_ != nullptr) {
        out_->opcode(zok::SETFLAGS);
        out_->number(zok::FLOW_CASCADE);
    }
    for (std::uint64_t p = 0; p < pieces; ++p) {
        const std::uint64_t first = p * piece_bits;
        const auto piece =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(piece_bits, bits - first));
        if (p + 1 == pieces && out_ != nullptr) {
            out_->opcode(zok::CLEARFLAGS);
            out_->number(zok::FLOW_CASCADE);
        }
        emit_scan_piece(zok::SDR, piece, data, static_cast<std::size_t>(first / 8));
    }
    state_ = end_dr_;
    if (state_ == zok::RESET) idcode_selected_ = target_ != nullptr && !target_->idcodes.empty();
}

// One SIR or SDR opcode of `bits` bits from `first_byte` of the data: TDI
// always (the player's TDI buffer is shared by both kinds of scan), TDO
// where there is a compare and its mask is not all zeros, MASK where it is
// not all ones.
void Compiler::emit_scan_piece(std::uint8_t code, std::uint32_t bits, const ScanBits& data,
                               std::size_t first_byte) {
    // Recorded ahead of the writer test so that a run without output measures it as well. For a
    // long SDR this is the size of its largest piece, not the whole length.
    longest_scan_ = std::max(longest_scan_, bits);
    if (out_ == nullptr) return;
    emit_line_comment();
    const std::size_t n = (bits + 7) / 8;
    bool compare = data.compare;
    bool with_mask = false;
    std::span<const std::uint8_t> mask;
    // The mask is judged for this piece alone. In a long SDR one piece may drop its compare
    // because its slice is all zeros, while the next one keeps both TDO and MASK.
    if (compare && !data.mask.empty()) {
        mask = data.mask.subspan(first_byte, n);
        if (all_zero(mask)) {
            compare = false;
        } else {
            with_mask = !all_ones(mask, bits);
        }
    }
    out_->opcode(code);
    out_->number(bits);
    out_->operand(zok::TDI, data.tdi.subspan(first_byte, n));
    if (compare) {
        out_->operand(zok::TDO, data.tdo.subspan(first_byte, n));
        if (with_mask) out_->operand(zok::MASK, mask);
    }
    out_->byte(zok::ENDDATA);
}

// Before every scan opcode, also each piece of a long SDR: the player names
// the last COMMENT before the scan that failed, and says when scans came
// between.
void Compiler::emit_line_comment() {
    if (comment_name_.empty()) return;
    std::string text = comment_name_;
    text.append(":").append(std::to_string(statement_start_.line));
    if (statement_end_.line > statement_start_.line)
        text.append("-").append(std::to_string(statement_end_.line));
    out_->opcode(zok::COMMENT);
    // The length goes first and the characters follow without a terminator, so the two have to
    // agree or the player would read text as opcodes.
    out_->number(static_cast<std::uint32_t>(text.size()));
    for (const char c : text)
        out_->byte(static_cast<std::uint8_t>(c));
}

// The player's header and trailer for the next scan of a kind: the bits
// that hold the other devices of a --chain in BYPASS around the file's own
// HIR and TIR (or HDR and TDR), or nothing for a joined scan, which carries
// them as data.
// head or tail false: that one at 0, for the pieces of a long SIR.
void Compiler::use_patterns(bool ir, bool joined, bool head_on, bool tail_on) {
    if (out_ == nullptr) return;
    const Remembered& head = ir ? hir_ : hdr_;
    const Remembered& tail = ir ? tir_ : tdr_;
    PlayerPattern& player_head = ir ? player_hir_ : player_hdr_;
    PlayerPattern& player_tail = ir ? player_tir_ : player_tdr_;
    const std::uint8_t head_code = ir ? zok::HIR : zok::HDR;
    const std::uint8_t tail_code = ir ? zok::TIR : zok::TDR;
    if (joined) {
        set_pattern(head_code, player_head, 0, {});
        set_pattern(tail_code, player_tail, 0, {});
        return;
    }
    const std::uint64_t outer_head =
        target_ == nullptr ? 0 : (ir ? target_->ir_head_bits : target_->dr_head_bits);
    const std::uint64_t outer_tail =
        target_ == nullptr ? 0 : (ir ? target_->ir_tail_bits : target_->dr_tail_bits);
    if (!head_on) {
        set_pattern(head_code, player_head, 0, {});
    } else if (outer_head == 0) {
        set_pattern(head_code, player_head, head.length, head.tdi);
    } else {
        BitString pattern;
        pattern.fill(ir, outer_head);
        if (head.length != 0) pattern.append(head.tdi, head.length);
        set_pattern(head_code, player_head, pattern.bits(), pattern.bytes());
    }
    if (!tail_on) {
        set_pattern(tail_code, player_tail, 0, {});
    } else if (outer_tail == 0) {
        set_pattern(tail_code, player_tail, tail.length, tail.tdi);
    } else {
        BitString pattern;
        if (tail.length != 0) pattern.append(tail.tdi, tail.length);
        pattern.fill(ir, outer_tail);
        set_pattern(tail_code, player_tail, pattern.bits(), pattern.bytes());
    }
}

// HIR TIR HDR TDR as the player holds them, written only when they change.
void Compiler::set_pattern(std::uint8_t code, PlayerPattern& player, std::uint64_t bits,
                           std::span<const std::uint8_t> data) {
    const auto length = static_cast<std::uint16_t>(bits);
    const std::size_t n = (length + 7u) / 8u;
    // Equal lengths mean that player.data holds exactly n bytes, so the ranges can be compared
    // directly. Two empty patterns are equal without looking at the data.
    if (player.bits == length &&
        (length == 0 || std::equal(player.data.begin(), player.data.end(), data.begin(),
                                   data.begin() + static_cast<std::ptrdiff_t>(n)))) {
        return;
    }
    player.bits = length;
    // Copied, because data may view a BitString that is gone once use_patterns returns, while the
    // record has to last until the next scan of this kind.
    player.data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    out_->pattern(code, length, player.data);
}

// ---------------------------------------------------------------------------
// HIR TIR HDR TDR

void Compiler::header_trailer(const Statement& st, std::uint8_t code) {
    // Writes no opcode. The values are only recorded, and the next scan of the matching kind sends
    // them through use_patterns or carries them as data. Zero is a valid length here and switches
    // the pattern off.
    const std::uint64_t length = whole_at(st, 1, "length in bits", max_scan_bits);
    if (target_ != nullptr) {
        const bool ir = code == zok::HIR || code == zok::TIR;
        const bool head = code == zok::HIR || code == zok::HDR;
        const std::uint64_t outer = ir ? (head ? target_->ir_head_bits : target_->ir_tail_bits)
                                       : (head ? target_->dr_head_bits : target_->dr_tail_bits);
        // Tested while the statement's position is known: use_patterns later joins both parts into
        // one pattern, and set_pattern narrows its length to 16 bits.
        if (length + outer > max_scan_bits) {
            throw SvfError(st.items[1].pos, st.items[0].text + ": " + std::to_string(length) +
                                                " bits and the " + std::to_string(outer) +
                                                " bits that hold the other devices in " +
                                                "BYPASS are above the player's 65535");
        }
    }
    const Operands ops = read_operands(st, length);
    Remembered* r = &hir_;
    if (code == zok::TIR) r = &tir_;
    if (code == zok::HDR) r = &hdr_;
    if (code == zok::TDR) r = &tdr_;
    // A length of 0 needs no TDI. Otherwise the rule is that of scan: TDI may be left out only
    // when the length is the same as last time.
    if (length != 0 && (!r->valid || r->length != length) && ops.tdi == 0) {
        throw SvfError(
            st.items[0].pos,
            st.items[0].text + ": TDI must be given: " +
                (r->valid ? "the last " + st.items[0].text + " had " + std::to_string(r->length) +
                                " bits, not " + std::to_string(length)
                          : std::string("there is no earlier ") + st.items[0].text));
    }
    // Comes after the check above, whose message still needs the old length. Clearing the record
    // also drops a mask that was made for another length.
    if (!r->valid || r->length != length) {
        *r = Remembered{};
        r->valid = true;
        r->length = length;
    }
    if (ops.tdi != 0) r->tdi = bits_of(st, ops.tdi, length);
    // MASK is remembered like TDI, and all ones until one is given.
    if (ops.mask != 0) {
        r->mask = bits_of(st, ops.mask, length);
        r->mask_all_ones = false;
        r->mask_zero = st.values[st.items[ops.mask].value].significant_bits == 0;
    }
    // TDO holds for the scans until the next statement of this kind.
    r->has_tdo = ops.tdo != 0;
    // Assigned even when absent, so that the bytes of an earlier TDO do not linger.
    r->tdo = r->has_tdo ? bits_of(st, ops.tdo, length) : Bytes{};
}

// ---------------------------------------------------------------------------
// ENDIR ENDDR FREQUENCY TRST

void Compiler::end_state(const Statement& st, bool ir) {
    const TapState s = stable_at(st, 1, "end state");
    no_more(st, 2);
    TapState& current = ir ? end_ir_ : end_dr_;
    // The player already has this value, from begin or from an earlier statement. The new state
    // applies from the next scan on; the TAP is not moved here.
    if (current == s) return;
    current = s;
    if (out_ != nullptr) {
        out_->opcode(ir ? zok::ENDIR : zok::ENDDR);
        out_->byte(s);
    }
}

void Compiler::frequency(const Statement& st) {
    if (st.items.size() == 1) {
        frequency_.reset();
        emit_frequency(full_speed_hz);
        return;
    }
    const Decimal rate = number_at(st, 1, "rate");
    const Item& unit = word_at(st, 2, "HZ");
    if (unit.text != "HZ")
        throw SvfError(unit.pos, "FREQUENCY: HZ expected, not " + quoted(unit.text));
    no_more(st, 3);
    // A file that declares a rate safe for its board must not run faster:
    // below the player's slowest TCK it would.
    const std::uint64_t slowest_us = slowest_cycle_us();
    if (compare(product(rate, Decimal{std::to_string(slowest_us), -6}), Decimal{"1", 0}) < 0) {
        const std::uint64_t milli_hz = (1000000000u + slowest_us - 1) / slowest_us;
        char slowest[32];
        std::snprintf(slowest, sizeof slowest, "%llu.%03llu",
                      static_cast<unsigned long long>(milli_hz / 1000),
                      static_cast<unsigned long long>(milli_hz % 1000));
        throw SvfError(st.items[1].pos, "FREQUENCY " + st.items[1].text +
                                            " HZ is refused: the player's slowest TCK is a "
                                            "cycle of " +
                                            std::to_string(slowest_us) + " us, " + slowest + " HZ");
    }
    frequency_ = rate;
    // The player takes whole kHz, rounded down, and stretches a cycle to
    // 1000 / kHz + 2 microseconds below 900 kHz, so it clocks no faster than
    // asked, with two exceptions: a quotient of 1 means 1000 kHz, and from
    // 900 kHz it clocks at full speed, 1 MHz. So 1000 to 1999 Hz is sent as
    // 999, which it clocks at its slowest, and 900 to 999.999 kHz as
    // 899999 Hz, which it clocks at 333 kHz.
    const Scaled hz = scale(rate, 0);
    std::uint64_t value = hz.overflow ? UINT32_MAX : std::min<std::uint64_t>(hz.whole, UINT32_MAX);
    if (value < 2000) {
        value = 999;
    } else if (value >= 900000 && value < full_speed_hz) {
        value = 899999;
    }
    emit_frequency(static_cast<std::uint32_t>(value));
}

void Compiler::trst(const Statement& st) {
    const Item& mode = word_at(st, 1, "ON, OFF, Z or ABSENT");
    no_more(st, 2);
    // Nothing is written for these modes, as no line has to be released.
    if (mode.text == "OFF" || mode.text == "Z" || mode.text == "ABSENT") return;
    if (mode.text != "ON") {
        throw SvfError(mode.pos, "TRST: ON, OFF, Z or ABSENT expected, not " + quoted(mode.text));
    }
    warn(st.items[0].pos,
         "TRST ON: the board has no TRST line; compiled as a walk to RESET with TMS");
    // Uses emit_state and not go_to, so the walk is written even if the TAP is believed to be in
    // RESET already.
    emit_state(zok::RESET);
}

// ---------------------------------------------------------------------------
// RUNTEST and STATE

void Compiler::runtest(const Statement& st) {
    std::size_t i = 1;
    std::optional<TapState> run;
    if (const Item* first = item_at(st, i); first != nullptr && state_word(*first)) {
        run = stable_at(st, i, "run state");
        ++i;
    }
    const Decimal amount = number_at(st, i, "count or time");
    const std::size_t amount_at = i++;
    const Item& unit = word_at(st, i++, "TCK, SCK or SEC");
    std::optional<std::uint64_t> count;
    std::optional<Decimal> min_time;
    std::size_t time_at = 0;
    if (unit.text == "SCK") {
        throw SvfError(unit.pos,
                       "RUNTEST with SCK cycles is refused: the board has no system clock line, "
                       "so the count cannot be given");
    }
    if (unit.text == "TCK") {
        count = whole_at(st, amount_at, "count", UINT32_MAX);
        if (const Item* next = item_at(st, i); next != nullptr && parse_decimal(next->text)) {
            min_time = number_at(st, i, "time");
            time_at = i++;
            const Item& sec = word_at(st, i++, "SEC");
            if (sec.text != "SEC")
                throw SvfError(sec.pos, "RUNTEST: SEC expected, not " + quoted(sec.text));
        }
    } else if (unit.text == "SEC") {
        min_time = amount;
        time_at = amount_at;
    } else {
        throw SvfError(unit.pos, "RUNTEST: TCK, SCK or SEC expected, not " + quoted(unit.text));
    }
    std::size_t max_at = 0;
    if (const Item* next = item_at(st, i); next != nullptr && next->text == "MAXIMUM") {
        if (!min_time) throw SvfError(next->pos, "RUNTEST: MAXIMUM without a minimum time");
        number_at(st, i + 1, "maximum time");
        const Item& sec = word_at(st, i + 2, "SEC");
        if (sec.text != "SEC")
            throw SvfError(sec.pos, "RUNTEST: SEC expected, not " + quoted(sec.text));
        max_at = i + 1;
        i += 3;
    }
    std::optional<TapState> end;
    if (const Item* next = item_at(st, i); next != nullptr && next->text == "ENDSTATE") {
        end = stable_at(st, i + 1, "end state");
        i += 2;
    }
    no_more(st, i);

    std::uint64_t wait_ms = 0;
    if (min_time) {
        const Scaled ms = scale(*min_time, 3);
        if (ms.overflow || ms.whole + (ms.fraction ? 1 : 0) > UINT32_MAX) {
            throw SvfError(st.items[time_at].pos,
                           "RUNTEST: a wait above " + std::to_string(UINT32_MAX) + " ms");
        }
        // Rounded up: a compiled wait is never shorter than asked.
        wait_ms = ms.whole + (ms.fraction ? 1 : 0);
    }
    if (run) run_state_ = *run;
    const TapState run_state = run_state_;
    // A run state named without an end state is also where the TAP ends.
    run_end_state_ = end ? *end : (run ? *run : run_end_state_);
    // A time alone still clocks TCK for that time at the FREQUENCY in force,
    // and then waits it as well: the player's TCK is no slower than asked,
    // so the clocks alone could take less than the time.
    if (!count) {
        const Pos at = st.items[time_at].pos;
        if (frequency_) {
            const Scaled clocks = scale(product(*min_time, *frequency_), 0);
            const std::uint64_t whole = clocks.whole + (clocks.fraction ? 1 : 0);
            if (clocks.overflow || whole > UINT32_MAX) {
                throw SvfError(at, "RUNTEST: the time at the FREQUENCY in force is above " +
                                       std::to_string(UINT32_MAX) + " TCK cycles");
            }
            count = whole;
        } else if (!warned_unclocked_wait_) {
            warned_unclocked_wait_ = true;
            warn(at,
                 "RUNTEST with a time and no FREQUENCY in force only waits: no TCK runs during "
                 "such waits (the only warning of this kind)");
        }
    }
    // In Test-Logic-Reset TCK runs with TMS high, which holds the TAP there:
    // walks from RESET to RESET, six such cycles each, as many as give at
    // least the count. Elsewhere TMS low holds the run state.
    const std::uint64_t cycles = count.value_or(0);
    const std::uint64_t walks =
        run_state == zok::RESET ? (cycles + walk_clocks - 1) / walk_clocks : 0;
    if (max_at != 0) {
        const std::uint64_t writes = run_state == zok::RESET ? walks * walk_writes(player_hz_)
                                                             : cycles * cycle_writes(player_hz_);
        wait_ms = fit_maximum(st, max_at, *min_time, time_at, writes,
                              run_state == zok::RESET ? walks * walk_clocks : cycles);
    }
    go_to(run_state);
    if (run_state == zok::RESET) {
        emit_reset_walks(walks);
    } else {
        emit_clocks(cycles);
    }
    emit_wait_ms(wait_ms);
    go_to(run_end_state_);
}

// The wait, in whole milliseconds, after TCK cycles that take `clock_writes`
// pin writes, so that the run state lasts at least the minimum time and at
// most the maximum, as the player measures time. Without a maximum the wait
// is the whole minimum time, so that it is never shorter whatever the
// board's real TCK rate; under one it is shortened as far as needed, to no
// less than the rest of the minimum time the cycles leave.
std::uint64_t Compiler::fit_maximum(const Statement& st, std::size_t max_at,
                                    const Decimal& min_time, std::size_t min_at,
                                    std::uint64_t clock_writes, std::uint64_t cycles) {
    const Decimal max_time = *parse_decimal(st.items[max_at].text);
    const Pos at = st.items[max_at].pos;
    const std::string maximum = "RUNTEST MAXIMUM " + st.items[max_at].text + " SEC";
    if (compare(max_time, min_time) < 0) {
        throw SvfError(at,
                       maximum + " is below the minimum time, " + st.items[min_at].text + " SEC");
    }
    const Decimal writes_per_sec{"3", 6};
    const Scaled max_writes = scale(product(max_time, writes_per_sec), 0);
    const Scaled min_writes = scale(product(min_time, writes_per_sec), 0);
    const std::uint64_t full_ms = [&] {
        const Scaled ms = scale(min_time, 3);
        return ms.whole + (ms.fraction ? 1 : 0);
    }();
    // A maximum of more than 2^64 pin writes is met by anything here.
    if (max_writes.overflow) return full_ms;
    const std::string clocks = std::to_string(cycles) + " TCK cycles take " +
                               microseconds(clock_writes) + " at the player's TCK cycle of " +
                               microseconds(cycle_writes(player_hz_));
    if (clock_writes > max_writes.whole)
        throw SvfError(at, maximum + " cannot be met: its " + clocks);
    const std::uint64_t room_ms = (max_writes.whole - clock_writes) / writes_per_ms;
    const std::uint64_t least = min_writes.whole + (min_writes.fraction ? 1 : 0);
    const std::uint64_t need_ms =
        clock_writes >= least ? 0 : (least - clock_writes + writes_per_ms - 1) / writes_per_ms;
    if (need_ms > room_ms) {
        std::string why = maximum + " cannot be met: the player waits in whole milliseconds, and ";
        if (cycles == 0) {
            why.append("the minimum time needs ").append(std::to_string(need_ms)).append(" ms");
        } else {
            why.append("after its ").append(clocks).append(" the minimum time needs ");
            why.append(std::to_string(need_ms)).append(" ms more");
        }
        throw SvfError(at, why);
    }
    return std::min(full_ms, room_ms);
}

void Compiler::state(const Statement& st) {
    std::vector<Ieee> path;
    for (std::size_t i = 1; i < st.items.size(); ++i) {
        const Item& item = st.items[i];
        const std::optional<Ieee> s = state_word(item);
        if (!s) {
            throw SvfError(item.pos,
                           "STATE: " + quoted(item.kind == Item::Kind::word ? item.text : "(") +
                               " is no TAP state");
        }
        path.push_back(*s);
    }
    if (path.empty()) throw SvfError(after_last(st), "STATE: a state expected");
    const Item& last = st.items.back();
    // Checked before any opcode is written, because afterwards state_ must hold a state in which
    // the TAP can rest.
    if (!is_stable(path.back())) {
        throw SvfError(last.pos,
                       "STATE: the last state must be stable (RESET, IDLE, DRPAUSE or "
                       "IRPAUSE), not " +
                           last.text);
    }
    bool same_state = false;
    if (path.size() == 1) {
        // Only the end state: the player's own walk is SVF's default path.
        const TapState target = *player_state(path[0]);
        // Written even when state_ is already RESET, so a file can ask for a reset whatever the
        // tracked state says.
        if (target == zok::RESET) {
            emit_state(zok::RESET);
            return;
        }
        if (target != state_) {
            go_to(target);
            return;
        }
        // SVF's path to the state the TAP is in still takes it round the
        // state machine, at least one TCK.
        same_state = true;
        path = same_state_path(path[0]);
    }
    const PathResult result = compile_path(state_, path);
    if (!result.ok) {
        // The path was made up by same_state_path, so bad_index does not point at an item of the
        // file. The error is therefore placed on the one state that was written.
        if (same_state) {
            std::string walk;
            for (const Ieee s : path)
                walk.append(" ").append(svf_state_name(s));
            throw SvfError(st.items[1].pos,
                           "STATE " + st.items[1].text + " in " + st.items[1].text +
                               " is refused: SVF's path for it," + walk +
                               ", passes states where no walk of the player stops");
        }
        // One is added because path[0] comes from item 1, after the command word.
        throw SvfError(st.items[result.bad_index + 1].pos,
                       "STATE path refused: " + result.reason +
                           "; the player can only walk between RESET, IDLE, IRPAUSE, DRPAUSE, "
                           "IRSHIFT, DRSHIFT and DRCAPTURE by its own fixed walks");
    }
    for (const PathStep& step : result.steps) {
        if (step.kind == PathStep::Kind::state) {
            emit_state(step.state);
        } else {
            emit_clocks(step.clocks);
        }
    }
    // Clock steps move the TAP without touching state_, so the tracked state is set from the end
    // of the path and not from the last step.
    state_ = *player_state(path.back());
}

// ---------------------------------------------------------------------------
// Opcodes

void Compiler::go_to(TapState target) {
    // The walk is left out when the TAP is already there, which holds only as long as each opcode
    // that moves the TAP also updates state_.
    if (state_ == target) return;
    emit_state(target);
}

void Compiler::emit_state(TapState target) {
    state_ = target;
    if (target == zok::RESET) idcode_selected_ = target_ != nullptr && !target_->idcodes.empty();
    if (out_ == nullptr) return;
    out_->opcode(zok::STATE);
    out_->byte(target);
}

void Compiler::emit_clocks(std::uint64_t count) {
    if (out_ == nullptr) return;
    // Cuts the count into 16-bit operands: 100000 cycles become 65535 and 34465. A count of 0
    // writes nothing.
    while (count > 0) {
        const std::uint64_t now = std::min<std::uint64_t>(count, 0xFFFF);
        out_->opcode(zok::CLOCKS);
        out_->number(static_cast<std::uint32_t>(now));
        count -= now;
    }
}

// Walks from RESET to RESET, each six TCK cycles with TMS high. Past a few,
// as a repeat block of one such walk, up to 65535 passes a REPEAT, so that
// the output stays small for any count.
void Compiler::emit_reset_walks(std::uint64_t walks) {
    if (out_ == nullptr) return;
    constexpr std::uint64_t in_line = 4;
    if (walks <= in_line) {
        for (std::uint64_t w = 0; w < walks; ++w) {
            out_->opcode(zok::STATE);
            out_->byte(zok::RESET);
        }
        return;
    }
    out_->opcode(zok::BLOCKSIZE);
    out_->byte(zok::BLOCKSIZE_SUBCODE);
    out_->number(3);
    while (walks > 0) {
        const std::uint64_t now = std::min<std::uint64_t>(walks, 0xFFFF);
        out_->opcode(zok::REPEAT);
        out_->number(static_cast<std::uint32_t>(now));
        out_->opcode(zok::STATE);
        out_->byte(zok::RESET);
        out_->opcode(zok::ENDBLOCK);
        walks -= now;
    }
}

// DELAY in milliseconds (bit 15 set), 32767 at most each: microsecond
// operands are waited rounded down to whole milliseconds.
void Compiler::emit_wait_ms(std::uint64_t ms) {
    if (out_ == nullptr) return;
    while (ms > 0) {
        // A wait of 40000 ms becomes 32767 and 7233, the second sent as 0x9C41 with the unit bit
        // set. The cap keeps the time from running into that bit.
        const std::uint64_t now = std::min<std::uint64_t>(ms, 0x7FFF);
        out_->opcode(zok::DELAY);
        out_->number(static_cast<std::uint32_t>(0x8000u | now));
        ms -= now;
    }
}

void Compiler::emit_frequency(std::uint32_t hz) {
    player_hz_ = hz;
    if (out_ == nullptr) return;
    out_->opcode(zok::FREQUENCY);
    out_->number(hz);
}

}  // namespace svf2zok

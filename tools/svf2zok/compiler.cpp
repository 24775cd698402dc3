#include "compiler.h"

#include <algorithm>
#include <array>

#include "core/engine_state.h"
#include "core/opcodes.h"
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

const Item* item_at(const Statement& st, std::size_t i) {
    return i < st.items.size() ? &st.items[i] : nullptr;
}

// The position just after the statement's last item, for "missing ..." errors.
Pos after_last(const Statement& st) {
    return st.items.empty() ? st.pos : st.items.back().pos;
}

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
                       st.items[0].text + ": " + what + " expected, not '" + item.text + "'");
    return *value;
}

// A count of bits or cycles: a whole number, at most `limit`.
std::uint64_t whole_at(const Statement& st, std::size_t i, const char* what, std::uint64_t limit) {
    const Decimal value = number_at(st, i, what);
    const Scaled whole = scale(value, 0);
    const Pos pos = st.items[i].pos;
    if (whole.fraction)
        throw SvfError(pos, st.items[0].text + ": " + what + " must be a whole number");
    if (whole.overflow || whole.whole > limit) {
        throw SvfError(pos, st.items[0].text + ": " + what + " above " + std::to_string(limit));
    }
    return whole.whole;
}

std::optional<Ieee> state_word(const Item& item) {
    if (item.kind != Item::Kind::word) return std::nullopt;
    return svf_state(item.text);
}

// RESET IDLE DRPAUSE IRPAUSE, as ENDIR, ENDDR, RUNTEST and the end of a
// STATE take them.
TapState stable_at(const Statement& st, std::size_t i, const char* what) {
    const Item& item = word_at(st, i, what);
    const std::optional<Ieee> s = svf_state(item.text);
    if (!s) throw SvfError(item.pos, st.items[0].text + ": '" + item.text + "' is no TAP state");
    if (!is_stable(*s)) {
        throw SvfError(item.pos, st.items[0].text + ": " + item.text +
                                     " is no stable state (RESET, IDLE, DRPAUSE or IRPAUSE)");
    }
    return *player_state(*s);
}

void no_more(const Statement& st, std::size_t i) {
    if (const Item* extra = item_at(st, i)) {
        throw SvfError(extra->pos, st.items[0].text + ": unexpected " +
                                       (extra->kind == Item::Kind::word ? "'" + extra->text + "'"
                                                                        : std::string("data")));
    }
}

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

bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

void check_command(const Item& command) {
    if (command.text == "PIOMAP" || command.text == "PIO") {
        throw SvfError(command.pos, command.text +
                                        " is refused: the board drives no parallel I/O pins, "
                                        "only TCK, TMS and TDI, and reads TDO");
    }
}

struct Compiler::Operands {
    // Item index of each value given, 0 when absent.
    std::size_t tdi = 0, tdo = 0, mask = 0, smask = 0;
};

Compiler::Compiler(ProgramWriter* out, WarningSink warn) : out_(out), warn_(std::move(warn)) {}

void Compiler::begin(std::uint32_t scan_size) {
    if (out_ == nullptr) return;
    out_->opcode(zok::CLEARFLAGS);
    out_->number(inherited_flags);
    out_->opcode(zok::RETRYMODE);
    out_->byte(1);
    emit_frequency(full_speed_hz);
    out_->opcode(zok::ENDIR);
    out_->byte(end_ir_);
    out_->opcode(zok::ENDDR);
    out_->byte(end_dr_);
    for (std::uint8_t code : {zok::HIR, zok::TIR, zok::HDR, zok::TDR})
        out_->pattern(code, 0, {});
    if (scan_size != 0) {
        out_->opcode(zok::SCANSIZE);
        out_->number(scan_size);
    }
}

void Compiler::end() {
    if (out_ != nullptr) out_->opcode(zok::ENDFILE);
}

void Compiler::statement(const Statement& st) {
    if (st.items.empty()) return;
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
        check_command(command);
        throw SvfError(command.pos, "unknown SVF command '" + name + "'");
    }
}

// ---------------------------------------------------------------------------
// Data values

Bytes Compiler::bits_of(const Statement& st, std::size_t item, std::uint64_t length) const {
    const HexValue& value = st.values[st.items[item].value];
    Bytes out;
    if (out_ == nullptr) return out;
    // Bit i of the SVF value is bit i of the string: byte k of the string is
    // the value's byte k (least significant first) with its bits reversed.
    const std::size_t n = static_cast<std::size_t>((length + 7) / 8);
    const std::size_t m = value.digits.size();
    out.resize(n);
    const std::uint8_t* d = value.digits.data();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t lo = 2 * k, hi = 2 * k + 1;
        const unsigned low = lo < m ? d[m - 1 - lo] : 0u;
        const unsigned high = hi < m ? d[m - 1 - hi] : 0u;
        out[k] = zok::format::reverse_bits(static_cast<std::uint8_t>((high << 4) | low));
    }
    return out;
}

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
            throw SvfError(key.pos, st.items[0].text + ": '" + key.text +
                                        "' is none of TDI, TDO, MASK, SMASK");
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
    const std::uint64_t length =
        whole_at(st, 1, "length in bits", ir ? std::uint64_t{max_scan_bits} : max_sdr_bits);
    const Pos length_pos = st.items[1].pos;
    if (length == 0) {
        throw SvfError(length_pos, st.items[0].text +
                                       " of 0 bits is refused: the player shifts at least one bit "
                                       "in every scan");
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
    if (ops.tdi != 0) r.tdi = bits_of(st, ops.tdi, length);
    if (ops.mask != 0) {
        r.mask = bits_of(st, ops.mask, length);
        r.mask_all_ones = false;
        r.mask_zero = st.values[st.items[ops.mask].value].significant_bits == 0;
    }
    const Bytes tdo = ops.tdo != 0 ? bits_of(st, ops.tdo, length) : Bytes{};
    const Bytes* tdo_ptr = ops.tdo != 0 ? &tdo : nullptr;

    if (ir) {
        if (state_ == zok::IRPAUSE) {
            throw SvfError(st.items[0].pos,
                           "SIR from IRPAUSE is refused: the player would enter Shift-IR through "
                           "Exit2-IR without Capture-IR, and each of its other ways back to "
                           "Capture-IR passes Run-Test/Idle or Capture-DR and Update-DR; end the "
                           "previous scan in IDLE or DRPAUSE instead (ENDIR, ENDDR or STATE)");
        }
        emit_scan_piece(zok::SIR, static_cast<std::uint32_t>(length), r.tdi, tdo_ptr, r, 0);
        state_ = end_ir_;
        return;
    }

    // SVF scans always pass Capture-DR; from Pause-DR the player would go
    // straight to Shift-DR through Exit2-DR, so walk through Capture-DR
    // first (Exit2-DR, Update-DR, Select-DR-Scan, Capture-DR): the scan then
    // goes on through Exit1-DR, Pause-DR and Exit2-DR, which leave the
    // captured value as it is.
    if (length <= max_scan_bits) {
        if (state_ == zok::DRPAUSE) emit_state(zok::DRCAPTURE);
        emit_scan_piece(zok::SDR, static_cast<std::uint32_t>(length), r.tdi, tdo_ptr, r, 0);
        state_ = end_dr_;
        return;
    }
    // Longer than the player's 16-bit length: pieces cascaded in Shift-DR.
    // The first enters from Pause-DR, so that it shifts the header.
    if (ops.tdo != 0) {
        warn(st.items[ops.tdo - 1].pos,
             "SDR of " + std::to_string(length) + " bits is compared in pieces of " +
                 std::to_string(piece_bits) +
                 " bits: a mismatch ends the scan after its piece, and the player's closing "
                 "reset then passes Update-DR with the register only partly shifted");
    }
    if (state_ == zok::DRPAUSE) emit_state(zok::DRCAPTURE);
    emit_state(zok::DRPAUSE);
    if (out_ != nullptr) {
        out_->opcode(zok::SETFLAGS);
        out_->number(zok::FLOW_CASCADE);
    }
    const std::uint64_t pieces = (length + piece_bits - 1) / piece_bits;
    for (std::uint64_t p = 0; p < pieces; ++p) {
        const std::uint64_t first = p * piece_bits;
        const auto bits =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(piece_bits, length - first));
        if (p + 1 == pieces && out_ != nullptr) {
            out_->opcode(zok::CLEARFLAGS);
            out_->number(zok::FLOW_CASCADE);
        }
        const std::size_t first_byte = static_cast<std::size_t>(first / 8);
        std::span<const std::uint8_t> tdi;
        if (out_ != nullptr)
            tdi = std::span<const std::uint8_t>(r.tdi).subspan(first_byte, (bits + 7) / 8);
        emit_scan_piece(zok::SDR, bits, tdi, tdo_ptr, r, first_byte);
    }
    state_ = end_dr_;
}

// One SIR or SDR opcode of `bits` bits: TDI always (the player's TDI buffer
// is shared by both kinds of scan), TDO where SVF gives one and its mask is
// not all zeros, MASK where it is not all ones.
void Compiler::emit_scan_piece(std::uint8_t code, std::uint32_t bits,
                               std::span<const std::uint8_t> tdi, const Bytes* tdo,
                               const Remembered& r, std::size_t first_byte) {
    longest_scan_ = std::max(longest_scan_, bits);
    if (out_ == nullptr) return;
    const std::size_t n = (bits + 7) / 8;
    bool compare = tdo != nullptr;
    bool with_mask = false;
    std::span<const std::uint8_t> mask;
    if (compare && !r.mask_all_ones) {
        mask = std::span<const std::uint8_t>(r.mask).subspan(first_byte, n);
        if (all_zero(mask)) {
            compare = false;
        } else {
            with_mask = !all_ones(mask, bits);
        }
    }
    out_->opcode(code);
    out_->number(bits);
    out_->operand(zok::TDI, tdi);
    if (compare) {
        out_->operand(zok::TDO, std::span<const std::uint8_t>(*tdo).subspan(first_byte, n));
        if (with_mask) out_->operand(zok::MASK, mask);
    }
    out_->byte(zok::ENDDATA);
}

// ---------------------------------------------------------------------------
// HIR TIR HDR TDR

void Compiler::header_trailer(const Statement& st, std::uint8_t code) {
    const std::uint64_t length = whole_at(st, 1, "length in bits", max_scan_bits);
    const Operands ops = read_operands(st, length);
    Remembered* r = &hir_;
    PlayerPattern* player = &player_hir_;
    if (code == zok::TIR) {
        r = &tir_;
        player = &player_tir_;
    } else if (code == zok::HDR) {
        r = &hdr_;
        player = &player_hdr_;
    } else if (code == zok::TDR) {
        r = &tdr_;
        player = &player_tdr_;
    }
    if (length != 0 && (!r->valid || r->length != length) && ops.tdi == 0) {
        throw SvfError(
            st.items[0].pos,
            st.items[0].text + ": TDI must be given: " +
                (r->valid ? "the last " + st.items[0].text + " had " + std::to_string(r->length) +
                                " bits, not " + std::to_string(length)
                          : std::string("there is no earlier ") + st.items[0].text));
    }
    if (!r->valid || r->length != length) {
        *r = Remembered{};
        r->valid = true;
        r->length = length;
    }
    if (ops.tdi != 0) r->tdi = bits_of(st, ops.tdi, length);
    if (ops.mask != 0) {
        r->mask_all_ones = false;
        r->mask_zero = st.values[st.items[ops.mask].value].significant_bits == 0;
    }
    // MASK is remembered like TDI, and all ones until one is given.
    if (ops.tdo != 0 && (r->mask_all_ones || !r->mask_zero)) {
        warn(st.items[ops.tdo - 1].pos,
             st.items[0].text +
                 " TDO is not checked: the player shifts headers and trailers without "
                 "comparing what comes out");
    }
    if (out_ == nullptr) return;
    const auto bits = static_cast<std::uint16_t>(length);
    const Bytes& data = r->tdi;
    if (player->bits == bits && (bits == 0 || player->data == data)) return;
    out_->pattern(
        code, bits,
        bits == 0 ? std::span<const std::uint8_t>{} : std::span<const std::uint8_t>(data));
    player->bits = bits;
    player->data = bits == 0 ? Bytes{} : data;
}

// ---------------------------------------------------------------------------
// ENDIR ENDDR FREQUENCY TRST

void Compiler::end_state(const Statement& st, bool ir) {
    const TapState s = stable_at(st, 1, "end state");
    no_more(st, 2);
    TapState& current = ir ? end_ir_ : end_dr_;
    if (current == s) return;
    current = s;
    if (out_ != nullptr) {
        out_->opcode(ir ? zok::ENDIR : zok::ENDDR);
        out_->byte(s);
    }
}

void Compiler::frequency(const Statement& st) {
    if (st.items.size() == 1) {
        emit_frequency(full_speed_hz);
        return;
    }
    const Decimal rate = number_at(st, 1, "rate");
    const Item& unit = word_at(st, 2, "HZ");
    if (unit.text != "HZ")
        throw SvfError(unit.pos, "FREQUENCY: HZ expected, not '" + unit.text + "'");
    no_more(st, 3);
    const Scaled hz = scale(rate, 0);
    if (!hz.overflow && hz.whole == 0) {
        throw SvfError(st.items[1].pos, "FREQUENCY: the rate must be at least 1 HZ");
    }
    // The player takes whole kHz, rounded down, so it never clocks faster
    // than asked, except that a quotient of 1 means 1000 kHz: 1000 to
    // 1999 Hz is sent as 999, which the player clocks at its slowest, 1 kHz.
    std::uint64_t value = hz.overflow ? UINT32_MAX : std::min<std::uint64_t>(hz.whole, UINT32_MAX);
    if (value < 1000) {
        warn(st.items[1].pos, "FREQUENCY below 1000 HZ: the player's slowest TCK is 1 kHz");
    } else if (value < 2000) {
        value = 999;
    }
    emit_frequency(static_cast<std::uint32_t>(value));
}

void Compiler::trst(const Statement& st) {
    const Item& mode = word_at(st, 1, "ON, OFF, Z or ABSENT");
    no_more(st, 2);
    if (mode.text == "OFF" || mode.text == "Z" || mode.text == "ABSENT") return;
    if (mode.text != "ON") {
        throw SvfError(mode.pos, "TRST: ON, OFF, Z or ABSENT expected, not '" + mode.text + "'");
    }
    warn(st.items[0].pos,
         "TRST ON: the board has no TRST line; compiled as a walk to RESET with TMS");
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
    bool sck = false;
    std::optional<Decimal> min_time;
    std::size_t time_at = 0;
    if (unit.text == "TCK" || unit.text == "SCK") {
        sck = unit.text == "SCK";
        count = whole_at(st, amount_at, "count", UINT32_MAX);
        if (const Item* next = item_at(st, i); next != nullptr && parse_decimal(next->text)) {
            min_time = number_at(st, i, "time");
            time_at = i++;
            const Item& sec = word_at(st, i++, "SEC");
            if (sec.text != "SEC")
                throw SvfError(sec.pos, "RUNTEST: SEC expected, not '" + sec.text + "'");
        }
    } else if (unit.text == "SEC") {
        min_time = amount;
        time_at = amount_at;
    } else {
        throw SvfError(unit.pos, "RUNTEST: TCK, SCK or SEC expected, not '" + unit.text + "'");
    }
    if (const Item* next = item_at(st, i); next != nullptr && next->text == "MAXIMUM") {
        if (!min_time) throw SvfError(next->pos, "RUNTEST: MAXIMUM without a minimum time");
        number_at(st, i + 1, "maximum time");
        const Item& sec = word_at(st, i + 2, "SEC");
        if (sec.text != "SEC")
            throw SvfError(sec.pos, "RUNTEST: SEC expected, not '" + sec.text + "'");
        warn(next->pos, "RUNTEST MAXIMUM is ignored: the player waits at least the minimum time");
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
    if (sck) {
        if (!min_time) {
            throw SvfError(unit.pos,
                           "RUNTEST with SCK cycles and no minimum time is refused: the board "
                           "has no system clock pin");
        }
        warn(unit.pos,
             "RUNTEST SCK cycles are not given (the board has no system clock pin); "
             "only the minimum time is waited");
        count = 0;
    }
    if (run) run_state_ = *run;
    const TapState run_state = run_state_;
    // A run state named without an end state is also where the TAP ends.
    run_end_state_ = end ? *end : (run ? *run : run_end_state_);
    if (run_state == zok::RESET && count && *count != 0) {
        throw SvfError(st.items[amount_at].pos,
                       "RUNTEST in RESET with TCK cycles is refused: the player clocks with TMS "
                       "low, which takes the TAP out of Test-Logic-Reset");
    }
    go_to(run_state);
    if (count) emit_clocks(*count);
    emit_wait_ms(wait_ms);
    go_to(run_end_state_);
}

void Compiler::state(const Statement& st) {
    std::vector<Ieee> path;
    for (std::size_t i = 1; i < st.items.size(); ++i) {
        const Item& item = st.items[i];
        const std::optional<Ieee> s = state_word(item);
        if (!s) {
            throw SvfError(item.pos,
                           "STATE: '" +
                               (item.kind == Item::Kind::word ? item.text : std::string("(")) +
                               "' is no TAP state");
        }
        path.push_back(*s);
    }
    if (path.empty()) throw SvfError(after_last(st), "STATE: a state expected");
    const Item& last = st.items.back();
    if (!is_stable(path.back())) {
        throw SvfError(last.pos,
                       "STATE: the last state must be stable (RESET, IDLE, DRPAUSE or "
                       "IRPAUSE), not " +
                           last.text);
    }
    if (path.size() == 1) {
        // Only the end state: the player's own walk is SVF's default path.
        const TapState target = *player_state(path[0]);
        if (target == zok::RESET) {
            emit_state(zok::RESET);
        } else {
            go_to(target);
        }
        return;
    }
    const PathResult result = compile_path(state_, path);
    if (!result.ok) {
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
    state_ = *player_state(path.back());
}

// ---------------------------------------------------------------------------
// Opcodes

void Compiler::go_to(TapState target) {
    if (state_ == target) return;
    emit_state(target);
}

void Compiler::emit_state(TapState target) {
    state_ = target;
    if (out_ == nullptr) return;
    out_->opcode(zok::STATE);
    out_->byte(target);
}

void Compiler::emit_clocks(std::uint64_t count) {
    if (out_ == nullptr) return;
    while (count > 0) {
        const std::uint64_t now = std::min<std::uint64_t>(count, 0xFFFF);
        out_->opcode(zok::CLOCKS);
        out_->number(static_cast<std::uint32_t>(now));
        count -= now;
    }
}

// DELAY in milliseconds (bit 15 set), 32767 at most each: microsecond
// operands are waited rounded down to whole milliseconds.
void Compiler::emit_wait_ms(std::uint64_t ms) {
    if (out_ == nullptr) return;
    while (ms > 0) {
        const std::uint64_t now = std::min<std::uint64_t>(ms, 0x7FFF);
        out_->opcode(zok::DELAY);
        out_->number(static_cast<std::uint32_t>(0x8000u | now));
        ms -= now;
    }
}

void Compiler::emit_frequency(std::uint32_t hz) {
    if (out_ == nullptr) return;
    out_->opcode(zok::FREQUENCY);
    out_->number(hz);
}

}  // namespace svf2zok

// SPDX-License-Identifier: Apache-2.0
// SVF statements to program file opcodes. The compiler keeps the TAP state
// the player will be in and the values SVF remembers between statements,
// and runs twice over a file: first without output, to check everything and
// find the longest scan, then writing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "chain_target.h"
#include "numbers.h"
#include "source.h"
#include "tap_path.h"
#include "writer.h"

namespace svf2zok {

// Scans longer than the player's 16-bit length are split into pieces of
// this many bits (whole bytes, so the pieces are byte slices): cascaded
// SDRs, and SIRs that end in Pause-IR and resume there.
inline constexpr std::uint32_t max_scan_bits = 65535;
inline constexpr std::uint32_t piece_bits = 65528;
// Longest SIR or SDR accepted: 128 MiB for each remembered value.
inline constexpr std::uint64_t max_long_scan_bits = std::uint64_t{1} << 30;

// The rate in kHz the player keeps for a FREQUENCY operand, as its
// dispatcher works it out (the player's own function needs the whole player
// and a board to link; a test holds the two equal).
std::int16_t player_khz(std::uint32_t hz);

// Refuses the commands the board cannot carry out (PIOMAP, PIO).
void check_command(const Item& command);

using WarningSink = std::function<void(Pos, const std::string&)>;

class Compiler {
  public:
    // out null: the checking pass, which writes nothing and reports
    // warnings; otherwise the writing pass, which reports none. target: the
    // device of a longer chain the file is for, or null for the whole chain.
    Compiler(ProgramWriter* out, WarningSink warn, const ChainTarget* target = nullptr);

    // The settings every compiled file makes first: the player keeps its
    // settings from one program file to the next of the same run.
    void begin(std::uint32_t scan_size);
    void statement(const Statement& statement);
    void end();

    // From now on a COMMENT "NAME:LINE" (or "NAME:FIRST-LAST" for a
    // statement over several lines) before each scan opcode, naming the SVF
    // statement it comes from: the player shows the last one when a compare
    // fails.
    void comment_lines(std::string name) { comment_name_ = std::move(name); }

    // The longest scan the player will be asked to shift, in bits.
    std::uint32_t longest_scan() const { return longest_scan_; }

  private:
    // What SVF remembers of the last SIR, SDR, HIR, TIR, HDR or TDR.
    struct Remembered {
        bool valid = false;
        std::uint64_t length = 0;
        Bytes tdi;
        bool mask_all_ones = true;  // no MASK given for this length
        bool mask_zero = false;
        Bytes mask;
        // HIR TIR HDR TDR: the TDO of the statement in force, compared in
        // every scan the header or trailer pads.
        bool has_tdo = false;
        Bytes tdo;
        // The low 64 bits of TDI and MASK, known in both passes: what an
        // instruction and an IDCODE compare are checked against.
        std::uint64_t tdi_low = 0;
        std::uint64_t mask_low = ~std::uint64_t{0};
        bool compares() const { return length != 0 && has_tdo && (mask_all_ones || !mask_zero); }
    };
    // A header or trailer as the player holds it.
    struct PlayerPattern {
        std::uint16_t bits = 0;
        Bytes data;
    };
    // The bits of one scan opcode (or of a cascade of them): MASK empty for
    // all ones. In the checking pass only `compare` is known.
    struct ScanBits {
        std::span<const std::uint8_t> tdi;
        std::span<const std::uint8_t> tdo;
        bool compare = false;
        std::span<const std::uint8_t> mask;
    };
    struct Operands;

    void scan(const Statement& st, bool ir);
    void header_trailer(const Statement& st, std::uint8_t code);
    void runtest(const Statement& st);
    void state(const Statement& st);
    void trst(const Statement& st);
    void frequency(const Statement& st);
    void end_state(const Statement& st, bool ir);

    Operands read_operands(const Statement& st, std::uint64_t length);
    Bytes bits_of(const Statement& st, std::size_t item, std::uint64_t length) const;
    void emit_scan(bool ir, std::uint64_t bits, const ScanBits& data, Pos compare_at, bool joined);
    void emit_scan_piece(std::uint8_t code, std::uint32_t bits, const ScanBits& data,
                         std::size_t first_byte);
    void use_patterns(bool ir, bool joined, bool head = true, bool tail = true);
    void note_instruction(const Remembered& sir, bool resumed);
    void check_idcode(const Statement& st, const Operands& ops, const Remembered& sdr);
    std::uint64_t fit_maximum(const Statement& st, std::size_t max_at, const Decimal& min_time,
                              std::size_t min_at, std::uint64_t clock_writes, std::uint64_t cycles);
    void set_pattern(std::uint8_t code, PlayerPattern& player, std::uint64_t bits,
                     std::span<const std::uint8_t> data);

    void go_to(zok::TapState target);
    void emit_state(zok::TapState target);
    void emit_clocks(std::uint64_t count);
    void emit_reset_walks(std::uint64_t walks);
    void emit_wait_ms(std::uint64_t ms);
    void emit_frequency(std::uint32_t hz);
    void emit_line_comment();
    void warn(Pos pos, const std::string& message) {
        if (out_ == nullptr && warn_) warn_(pos, message);
    }

    ProgramWriter* out_;
    WarningSink warn_;
    const ChainTarget* target_;
    zok::TapState state_ = zok::RESET;
    zok::TapState end_ir_ = zok::IDLE;
    zok::TapState end_dr_ = zok::IDLE;
    zok::TapState run_state_ = zok::IDLE;
    zok::TapState run_end_state_ = zok::IDLE;
    Remembered sir_, sdr_, hir_, tir_, hdr_, tdr_;
    PlayerPattern player_hir_, player_tir_, player_hdr_, player_tdr_;
    std::uint32_t longest_scan_ = 0;
    std::optional<Decimal> frequency_;  // as SVF gives it; none: full speed
    // The FREQUENCY operand the player was last given, for the time its
    // TCK cycles take.
    std::uint32_t player_hz_ = 0;
    std::string comment_name_;  // empty: no line comments
    Pos statement_start_, statement_end_;
    bool warned_unclocked_wait_ = false;
    // With a target: whether its instruction selects the IDCODE register
    // (false also when that is not known), as a reset does.
    bool idcode_selected_ = false;
};

}  // namespace svf2zok

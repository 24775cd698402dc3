// SPDX-License-Identifier: Apache-2.0
// svf2zok on small SVF texts: what each command and form compiles to, each
// error with its line and column, and the warnings. The compiled files are
// read back with the shared format model and listed one opcode a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "compiler.h"
#include "core/opcodes.h"
#include "driver.h"
#include "jtag/clock.h"
#include "zokformat/parser.h"
#include "zokformat/table.h"

namespace {

using svf2zok::Options;
using svf2zok::Result;

// Turns stored bytes into the text that the expected strings use. More than eight equal bytes fold
// into value*count, so 8191 zero bytes read 00*8191. Everything else is written out, two digits a
// byte, so eight zero bytes still read 0000000000000000. Moving that threshold would change the
// expected strings of many cases. Empty data gives an empty string.
std::string hex(const std::vector<std::uint8_t>& data) {
    // The size test comes first and short-circuits, so data[0] is read only when there are at
    // least nine bytes.
    if (data.size() > 8 &&
        std::all_of(data.begin(), data.end(), [&](auto b) { return b == data[0]; })) {
        // Room for two hex digits, the star, up to 20 digits of a 64-bit size and the terminating
        // zero, 24 characters in all.
        char text[32];
        std::snprintf(text, sizeof text, "%02x*%zu", data[0], data.size());
        return text;
    }
    std::string s;
    for (std::uint8_t b : data) {
        // Two digits and the terminating zero; a byte prints as ff at the most.
        char text[3];
        std::snprintf(text, sizeof text, "%02x", b);
        s += text;
    }
    return s;
}

// One line per opcode: its name, its operands; scan data in stored byte
// order (bit 0 of the scan is the top bit of the first byte); a repeat
// block's body in braces, its opcodes separated by ';'.
std::vector<std::string> list_ops(const std::vector<zok::format::Op>& ops) {
    std::vector<std::string> lines;
    for (const zok::format::Op& op : ops) {
        const zok::format::OpcodeInfo* info = zok::format::opcode_info(op.code);
        std::string line(info->name);
        using zok::format::Operands;
        switch (info->operands) {
            case Operands::tap_state:
                line.append(" ").append(zok::format::tap_state_name(op.byte));
                break;
            case Operands::byte:
                line.append(" ").append(std::to_string(op.byte));
                break;
            case Operands::number: {
                const std::uint32_t v = op.numbers.at(0).value();
                if (op.code == zok::DELAY && (v & 0x8000u) != 0) {
                    line.append(" ").append(std::to_string(v & 0x7FFFu)).append("ms");
                } else {
                    line.append(" ").append(std::to_string(v));
                }
                break;
            }
            case Operands::pattern:
                line.append(" ").append(std::to_string(op.numbers.at(0).value()));
                if (op.numbers[0].value() != 0) line.append(" ").append(hex(op.pattern.data));
                break;
            case Operands::text:
                line.append(" \"").append(op.text.begin(), op.text.end()).append("\"");
                break;
            case Operands::scan:
                line.append(" ").append(std::to_string(op.numbers.at(0).value()));
                for (const auto& operand : op.operands) {
                    if (operand.code == zok::ENDDATA) continue;
                    std::string name(zok::format::operand_name(operand.code));
                    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                    line.append(" ").append(name).append(":").append(hex(operand.field.data));
                }
                break;
            case Operands::blocksize:
                line.append(" ").append(std::to_string(op.numbers.at(0).value()));
                break;
            case Operands::repeat: {
                line.append(" ").append(std::to_string(op.numbers.at(0).value())).append(" {");
                const std::vector<std::string> body = list_ops(op.body);
                for (std::size_t i = 0; i < body.size(); ++i)
                    line.append(i == 0 ? "" : "; ").append(body[i]);
                line.append("}");
                break;
            }
            default:
                break;
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> listing(const std::vector<std::uint8_t>& file) {
    const zok::format::ParseResult parsed = zok::format::parse_program(file);
    EXPECT_FALSE(parsed.error.has_value()) << parsed.error->reason;
    EXPECT_EQ(parsed.program.header.word, parsed.computed_word);
    EXPECT_EQ(std::string(parsed.program.header.tag.begin(), parsed.program.header.tag.end()),
              "____12.1");
    return list_ops(parsed.program.body);
}

// Every file starts by undoing what an earlier program file of the same run
// may have set, and making SVF's defaults the player's.
const std::vector<std::string> prologue = {
    "clearflags 898", "retrymode 1", "frequency 1000000",
    "endir idle",     "enddr idle",  "hir 0",
    "tir 0",          "hdr 0",       "tdr 0",
};

// Compiles the SVF text and returns its opcodes as one string, joined by " | ", without the
// prologue and the closing endfile. A refused text gives "ERROR" and the messages instead, so one
// string comparison covers both outcomes. The diagnostics are handed out through result when the
// caller asks for them.
std::string body(const std::string& svf, Result* result = nullptr,
                 const Options& options = Options{}) {
    Result r;
    const auto file = svf2zok::compile_text(svf, options, &r);
    // Copied before the test for failure, so the caller gets the diagnostics of a refused text as
    // well.
    if (result != nullptr) *result = r;
    if (!file) {
        // Every diagnostic is appended, warnings included, so a warning given ahead of the error
        // would show up in the expected text.
        std::string text = "ERROR";
        for (const auto& d : r.diagnostics)
            text += " " + d.message;
        return text;
    }
    std::vector<std::string> lines = listing(*file);
    // The prologue is checked once here for each compiled text, which is why the tables leave it
    // out. A change to the opening opcodes needs a change in the prologue list, not in each case.
    EXPECT_TRUE(std::equal(prologue.begin(), prologue.end(), lines.begin()));
    EXPECT_EQ(lines.back(), "endfile");
    std::string text;
    // Starts behind the prologue and stops one line short of the end, where endfile was just
    // checked. A text that adds no opcodes, such as TRST OFF, therefore gives an empty string.
    for (std::size_t i = prologue.size(); i + 1 < lines.size(); ++i) {
        if (!text.empty()) text += " | ";
        text += lines[i];
    }
    return text;
}

// One row of a table: the SVF text and the exact string body() must return for it. The name
// becomes part of the gtest name, so it must be unique in its table and made of letters, digits
// and underscores.
struct Case {
    const char* name;
    const char* svf;
    const char* body;
};

// Carries no state of its own; each row is compiled from scratch, so no remembered TDI, end state
// or FREQUENCY passes from one row to the next.
class Compiles : public ::testing::TestWithParam<Case> {};

TEST_P(Compiles, ToTheseOpcodes) {
    // The SVF text is streamed as well because the failure message would otherwise show only the
    // two opcode strings.
    EXPECT_EQ(body(GetParam().svf), GetParam().body) << GetParam().svf;
}

const Case compile_cases[] = {
    // Scans: bit 0 of the SVF value (its least significant bit) is the first
    // bit shifted, the top bit of the first stored byte.
    {"sir_tdi", "SIR 8 TDI (01);", "scansize 8 | sir 8 tdi:80"},
    {"bit_order_across_bytes", "SDR 16 TDI (1234);", "scansize 16 | sdr 16 tdi:2c48"},
    {"zero_extended", "SDR 12 TDI (1);", "scansize 12 | sdr 12 tdi:8000"},
    {"leading_zero_digits", "SDR 4 TDI (0000F);", "scansize 4 | sdr 4 tdi:f0"},
    {"compare_with_mask", "SIR 8 TDI (01) TDO (01) MASK (03);",
     "scansize 8 | sir 8 tdi:80 tdo:80 mask:c0"},
    {"mask_of_ones_left_out", "SDR 8 TDI (01) TDO (0F) MASK (FF);",
     "scansize 8 | sdr 8 tdi:80 tdo:f0"},
    {"mask_of_zeros_compares_nothing", "SDR 8 TDI (01) TDO (0F) MASK (00);",
     "scansize 8 | sdr 8 tdi:80"},
    {"mask_ones_over_the_length_only", "SDR 4 TDI (1) TDO (2) MASK (F);",
     "scansize 4 | sdr 4 tdi:80 tdo:40"},
    {"smask_only_marks_tdi", "SDR 8 TDI (01) SMASK (0F);", "scansize 8 | sdr 8 tdi:80"},
    {"tdi_and_mask_remembered", "SDR 8 TDI (01) MASK (03); SDR 8 TDO (02);",
     "scansize 8 | sdr 8 tdi:80 | sdr 8 tdi:80 tdo:40 mask:c0"},
    {"tdo_not_remembered", "SDR 8 TDI (01) TDO (01); SDR 8;",
     "scansize 8 | sdr 8 tdi:80 tdo:80 | sdr 8 tdi:80"},
    {"new_length_forgets_mask", "SDR 8 TDI (01) MASK (03); SDR 4 TDI (1) TDO (1);",
     "scansize 8 | sdr 8 tdi:80 | sdr 4 tdi:80 tdo:80"},
    {"sir_and_sdr_remember_apart", "SIR 8 TDI (01); SDR 8 TDI (02); SIR 8;",
     "scansize 8 | sir 8 tdi:80 | sdr 8 tdi:40 | sir 8 tdi:80"},
    {"case_comments_and_broken_data",
     "sdr 16 tdi (12 ! the rest of the line\n  34) // again\n tdo(1234)\n;",
     "scansize 16 | sdr 16 tdi:2c48 tdo:2c48"},
    {"statement_over_lines", "SDR\n8\nTDI\n(\n0\n1\n)\n;", "scansize 8 | sdr 8 tdi:80"},
    {"byte_order_mark_and_crlf", "\xEF\xBB\xBFSDR 8\r\n TDI (01);\r\n",
     "scansize 8 | sdr 8 tdi:80"},
    {"scansize_is_the_longest", "SIR 8 TDI (0); SDR 96 TDI (0); SDR 32 TDI (0);",
     "scansize 96 | sir 8 tdi:00 | sdr 96 tdi:00*12 | sdr 32 tdi:00000000"},
    // A scan from the pause state of its kind resumes the shift there.
    {"sdr_from_drpause_resumes", "ENDDR DRPAUSE; SDR 8 TDI (01); SDR 8 TDI (02);",
     "scansize 8 | enddr drpause | sdr 8 tdi:80 | sdr 8 tdi:40"},
    {"sir_from_irpause_resumes", "ENDIR IRPAUSE; SIR 8 TDI (01); SIR 8 TDI (02);",
     "scansize 8 | endir irpause | sir 8 tdi:80 | sir 8 tdi:40"},
    {"sir_from_irpause_by_state", "STATE IRPAUSE; SIR 8 TDI (01);",
     "scansize 8 | state irpause | sir 8 tdi:80"},
    {"sir_from_drpause", "ENDDR DRPAUSE; SDR 8 TDI (01); SIR 8 TDI (02);",
     "scansize 8 | enddr drpause | sdr 8 tdi:80 | sir 8 tdi:40"},
    // Scans above the player's 16-bit length: cascaded pieces from Pause-DR.
    {"long_sdr_cascaded", "SDR 70000 TDI (0);",
     "scansize 65528 | state drpause | setflags 2 | sdr 65528 tdi:00*8191 | clearflags 2 | "
     "sdr 4472 tdi:00*559"},
    {"long_sdr_from_drpause", "ENDDR DRPAUSE; SDR 8 TDI (0); SDR 70000 TDI (0) TDO (0);",
     "scansize 65528 | enddr drpause | sdr 8 tdi:00 | setflags 2 | "
     "sdr 65528 tdi:00*8191 tdo:00*8191 | clearflags 2 | sdr 4472 tdi:00*559 tdo:00*559"},
    // Long SIRs: pieces that end in Pause-IR, each resumed by the next; the
    // header before the first only, the trailer after the last only.
    {"long_sir_resumed_in_irpause", "SIR 70000 TDI (0);",
     "scansize 65528 | endir irpause | sir 65528 tdi:00*8191 | endir idle | sir 4472 tdi:00*559"},
    {"long_sir_header_first_trailer_last",
     "HIR 4 TDI (F); TIR 2 TDI (3); ENDIR DRPAUSE; SIR 140000 TDI (0) TDO (0);",
     "scansize 65528 | endir drpause | hir 4 f0 | endir irpause | "
     "sir 65528 tdi:00*8191 tdo:00*8191 | hir 0 | sir 65528 tdi:00*8191 tdo:00*8191 | "
     "tir 2 c0 | endir drpause | sir 8944 tdi:00*1118 tdo:00*1118"},
    {"long_sir_from_irpause", "ENDIR IRPAUSE; SIR 65536 TDI (0);",
     "scansize 65528 | endir irpause | sir 65528 tdi:00*8191 | sir 8 tdi:00"},
    // Headers and trailers: plain patterns before the scans they pad,
    // written when they change.
    {"headers_and_trailers",
     "HIR 4 TDI (F); TIR 8 TDI (FF); HDR 1 TDI (0); TDR 1 TDI (1); SIR 8 TDI (01); SDR 8 TDI (02);",
     "scansize 8 | hir 4 f0 | tir 8 ff | sir 8 tdi:80 | hdr 1 00 | tdr 1 80 | sdr 8 tdi:40"},
    {"header_unchanged_is_not_repeated",
     "HIR 4 TDI (E); SIR 8 TDI (0); HIR 4; SIR 8; HIR 4 TDI (E); SIR 8; HIR 0; SIR 8; HIR 0; SIR "
     "8;",
     "scansize 8 | hir 4 70 | sir 8 tdi:00 | sir 8 tdi:00 | sir 8 tdi:00 | hir 0 | sir 8 tdi:00 | "
     "sir 8 tdi:00"},
    {"header_length_zero", "HDR 0; TDR 0; HIR 0; TIR 0; SDR 8 TDI (0);",
     "scansize 8 | sdr 8 tdi:00"},
    // A header or trailer with a TDO in force: one compared scan of header,
    // data and trailer, the player's own header and trailer at 0 for it.
    {"header_tdo_joins_the_scan", "HIR 4 TDI (F) TDO (3); TIR 2 TDI (3); SIR 8 TDI (01) TDO (01);",
     "scansize 14 | sir 14 tdi:f80c tdo:c800 mask:fff0"},
    {"header_tdo_without_data_tdo", "HDR 2 TDI (0) TDO (1); SDR 4 TDI (F);",
     "scansize 6 | sdr 6 tdi:3c tdo:80 mask:c0"},
    {"trailer_tdo_with_masks", "TDR 4 TDI (0) TDO (F) MASK (6); SDR 4 TDI (F) TDO (1) MASK (3);",
     "scansize 8 | sdr 8 tdi:f0 tdo:8f mask:c6"},
    {"header_tdo_masked_off", "HDR 2 TDI (0) TDO (1) MASK (0); SDR 4 TDI (F) TDO (F);",
     "scansize 4 | hdr 2 00 | sdr 4 tdi:f0 tdo:f0"},
    {"header_tdo_not_remembered", "HDR 2 TDI (0) TDO (1); SDR 4 TDI (F); HDR 2; SDR 4;",
     "scansize 6 | sdr 6 tdi:3c tdo:80 mask:c0 | hdr 2 00 | sdr 4 tdi:f0"},
    // Joined beyond the player's length: pieces, each compared on its own.
    {"joined_long_sdr_in_pieces", "TDR 8 TDI (0) TDO (0); SDR 65528 TDI (0);",
     "scansize 65528 | state drpause | setflags 2 | sdr 65528 tdi:00*8191 | clearflags 2 | "
     "sdr 8 tdi:00 tdo:00"},
    // End states.
    {"end_states", "ENDIR IRPAUSE; ENDDR DRPAUSE; ENDIR IRPAUSE; ENDDR RESET;",
     "endir irpause | enddr drpause | enddr reset"},
    // FREQUENCY: whole kHz rounded down; below 2 kHz as the slowest rate;
    // from 900 kHz below 1 MHz as 899 kHz, since the player clocks at full
    // speed from 900 kHz.
    {"frequency", "FREQUENCY 1E6 HZ; FREQUENCY 2.5E6 HZ; FREQUENCY 12345.6 HZ;",
     "frequency 1000000 | frequency 2500000 | frequency 12345"},
    {"frequency_below_2khz", "FREQUENCY 1500 HZ; FREQUENCY 998.004 HZ; FREQUENCY 1999.9 HZ;",
     "frequency 999 | frequency 999 | frequency 999"},
    {"frequency_900_khz_to_1_mhz", "FREQUENCY 9E5 HZ; FREQUENCY 999999.9 HZ; FREQUENCY 899999 HZ;",
     "frequency 899999 | frequency 899999 | frequency 899999"},
    {"frequency_full_speed", "FREQUENCY 1E6 HZ; FREQUENCY;",
     "frequency 1000000 | frequency 1000000"},
    // RUNTEST: clocks split at 65535, waits in whole milliseconds rounded up.
    {"runtest_tck", "RUNTEST 100 TCK;", "state idle | clocks 100"},
    {"runtest_tck_split", "RUNTEST IDLE 70000 TCK;", "state idle | clocks 65535 | clocks 4465"},
    {"runtest_sec", "RUNTEST 1E-3 SEC;", "state idle | delay 1ms"},
    {"runtest_sec_rounded_up", "RUNTEST 1.5E-3 SEC; RUNTEST 1E-6 SEC; RUNTEST 0.0020001 SEC;",
     "state idle | delay 2ms | delay 1ms | delay 3ms"},
    {"runtest_sec_split", "RUNTEST 40 SEC;", "state idle | delay 32767ms | delay 7233ms"},
    {"runtest_tck_and_sec", "RUNTEST 10 TCK 2E-3 SEC;", "state idle | clocks 10 | delay 2ms"},
    {"runtest_zero", "RUNTEST 0 TCK;", "state idle"},
    {"runtest_run_state_sticky", "RUNTEST DRPAUSE 20 TCK; RUNTEST 5 TCK;",
     "state drpause | clocks 20 | clocks 5"},
    {"runtest_endstate_sticky", "RUNTEST IDLE 5 TCK ENDSTATE DRPAUSE; RUNTEST 3 TCK;",
     "state idle | clocks 5 | state drpause | state idle | clocks 3 | state drpause"},
    {"runtest_run_state_is_end_state",
     "RUNTEST IDLE 1 TCK ENDSTATE IRPAUSE; RUNTEST DRPAUSE 2 TCK; RUNTEST 3 TCK;",
     "state idle | clocks 1 | state irpause | state drpause | clocks 2 | clocks 3"},
    // MAXIMUM: the wait is the whole minimum time where the maximum leaves
    // room for it, else what the TCK cycles leave of the minimum time.
    {"runtest_maximum_with_room",
     "RUNTEST 1E-3 SEC MAXIMUM 1 SEC; RUNTEST 10 TCK 1E-3 SEC MAXIMUM 2E-3 SEC;",
     "state idle | delay 1ms | clocks 10 | delay 1ms"},
    {"runtest_maximum_clocks_cover_the_time", "RUNTEST 1000 TCK 1E-3 SEC MAXIMUM 1E-3 SEC;",
     "state idle | clocks 1000"},
    {"runtest_maximum_rest_of_the_time", "RUNTEST 1000 TCK 2.5E-3 SEC MAXIMUM 3.2E-3 SEC;",
     "state idle | clocks 1000 | delay 2ms"},
    // In Test-Logic-Reset TCK runs as walks RESET to RESET, six TMS-high
    // cycles each, as many as give the count; past four as a repeat block.
    {"runtest_in_reset_waits", "RUNTEST RESET 1E-3 SEC;", "delay 1ms"},
    {"runtest_in_reset_walks", "RUNTEST RESET 1 TCK; RUNTEST RESET 12 TCK; RUNTEST RESET 0 TCK;",
     "state reset | state reset | state reset"},
    {"runtest_in_reset_from_idle", "STATE IDLE; RUNTEST RESET 7 TCK 1E-3 SEC ENDSTATE IDLE;",
     "state idle | state reset | state reset | state reset | delay 1ms | state idle"},
    {"runtest_in_reset_repeat_block", "RUNTEST RESET 25 TCK;",
     "blocksize 3 | repeat 5 {state reset; endblock}"},
    {"runtest_in_reset_repeats_of_65535", "RUNTEST RESET 393211 TCK;",
     "blocksize 3 | repeat 65535 {state reset; endblock} | repeat 1 {state reset; endblock}"},
    {"runtest_after_sir", "SIR 8 TDI (0); RUNTEST 2 TCK;", "scansize 8 | sir 8 tdi:00 | clocks 2"},
    // A time alone clocks TCK for that time at the FREQUENCY in force, its
    // own digits, rounded up, and still waits the time.
    {"runtest_sec_clocks_at_frequency", "FREQUENCY 1E6 HZ; RUNTEST 1E-3 SEC;",
     "frequency 1000000 | state idle | clocks 1000 | delay 1ms"},
    {"runtest_sec_clocks_rounded_up", "FREQUENCY 1E6 HZ; RUNTEST 1.0000001E-3 SEC;",
     "frequency 1000000 | state idle | clocks 1001 | delay 2ms"},
    {"runtest_sec_clocks_fractional_rate", "FREQUENCY 1.5E3 HZ; RUNTEST 3E-3 SEC;",
     "frequency 999 | state idle | clocks 5 | delay 3ms"},
    {"runtest_sec_clocks_split", "FREQUENCY 25E6 HZ; RUNTEST DRPAUSE 4E-3 SEC;",
     "frequency 25000000 | state drpause | clocks 65535 | clocks 34465 | delay 4ms"},
    {"runtest_sec_full_speed_again_waits_only", "FREQUENCY 1E6 HZ; FREQUENCY; RUNTEST 1E-3 SEC;",
     "frequency 1000000 | frequency 1000000 | state idle | delay 1ms"},
    {"runtest_sec_in_reset_walks", "FREQUENCY 1E6 HZ; RUNTEST RESET 1E-4 SEC;",
     "frequency 1000000 | blocksize 3 | repeat 17 {state reset; endblock} | delay 1ms"},
    {"runtest_count_and_sec_at_frequency", "FREQUENCY 1E6 HZ; RUNTEST 10 TCK 2E-3 SEC;",
     "frequency 1000000 | state idle | clocks 10 | delay 2ms"},
    // STATE: the end state alone, or an explicit path through the walks.
    {"state_end_state", "STATE IDLE; STATE DRPAUSE; STATE IRPAUSE;",
     "state idle | state drpause | state irpause"},
    // To the state the TAP is in: SVF's path still takes one TCK at least.
    {"state_to_the_state_it_is_in",
     "STATE IDLE; STATE IDLE; STATE DRPAUSE; STATE DRPAUSE; STATE RESET; STATE RESET;",
     "state idle | clocks 1 | state drpause | state drcapture | state drpause | state reset | "
     "state reset"},
    {"state_reset_always", "STATE RESET; STATE IDLE; STATE RESET;",
     "state reset | state idle | state reset"},
    {"state_path_update_from_irpause",
     "ENDIR IRPAUSE; SIR 8 TDI (01); STATE IREXIT2 IRUPDATE DRSELECT DRCAPTURE DREXIT1 "
     "DRUPDATE IDLE;",
     "scansize 8 | endir irpause | sir 8 tdi:80 | state drcapture | state idle"},
    {"state_path_to_drpause",
     "ENDIR IRPAUSE; SIR 8 TDI (01); STATE IREXIT2 IRUPDATE DRSELECT DRCAPTURE DREXIT1 DRPAUSE;",
     "scansize 8 | endir irpause | sir 8 tdi:80 | state drpause"},
    {"state_path_through_shift", "STATE IDLE; STATE DRSELECT DRCAPTURE DRSHIFT DREXIT1 DRPAUSE;",
     "state idle | state drshift | state drpause"},
    {"state_path_clocks_in_stable_states",
     "STATE IDLE IDLE IDLE DRSELECT DRCAPTURE DREXIT1 DRPAUSE DRPAUSE;",
     "state idle | clocks 2 | state drpause | clocks 1"},
    {"state_path_resets_count_once", "STATE IDLE DRSELECT IRSELECT RESET RESET RESET;",
     "state idle | state reset"},
    {"state_path_only_reset", "STATE RESET RESET;", "state reset"},
    // TRST: no such line on the board.
    {"trst_off", "TRST OFF; TRST Z; TRST ABSENT;", ""},
    {"trst_on", "STATE IDLE; TRST ON;", "state idle | state reset"},
};

// The third argument names each test after its row, so a failure reads as
// Svf/Compiles.ToTheseOpcodes/sir_tdi and a single row can be picked with a gtest filter. Without
// it the rows would only be numbered, and the numbers would shift when a row is added.
INSTANTIATE_TEST_SUITE_P(Svf, Compiles, ::testing::ValuesIn(compile_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The FREQUENCY written never lets the player clock faster than the file
// declares safe: its cycle at the rate it keeps is 1000 / kHz + 2
// microseconds below 900 kHz, 1 microsecond from there.
TEST(Compile, FrequencyNeverFasterThanAsked) {
    std::vector<double> rates = {998.004, 999,    1000, 1999,  2000, 2999,         899999, 900000,
                                 950000,  999999, 1e6,  1.5e6, 25e6, 4294967295.0, 1e12};
    for (double hz = 1000; hz < 2e6; hz *= 1.01)
        rates.push_back(hz);
    for (const double hz : rates) {
        char svf[64];
        std::snprintf(svf, sizeof svf, "FREQUENCY %.3f HZ;", hz);
        const std::string compiled = body(svf);
        ASSERT_EQ(compiled.rfind("frequency ", 0), 0u) << svf << ": " << compiled;
        const auto operand = static_cast<std::uint32_t>(std::stoul(compiled.substr(10)));
        const unsigned cycle_us = zok::tck_stretch_count(svf2zok::player_khz(operand));
        EXPECT_GE(cycle_us * hz, 1e6 * (1 - 1e-12)) << svf << " as " << operand;
    }
}

// --device: one device of a chain, IR 4 bits, three IR bits and one DR bit
// of other devices nearer TDO, two IR bits and one DR bit nearer TDI.
const Case target_cases[] = {
    {"others_in_bypass", "SIR 4 TDI (1); SDR 8 TDI (F0);",
     "scansize 8 | hir 3 e0 | tir 2 c0 | sir 4 tdi:80 | hdr 1 00 | tdr 1 00 | sdr 8 tdi:0f"},
    {"own_header_and_trailer_inside", "HIR 2 TDI (1); TIR 1 TDI (0); SIR 4 TDI (1);",
     "scansize 4 | hir 5 f0 | tir 3 60 | sir 4 tdi:80"},
    {"own_header_tdo_joined_bypass_not_compared", "HIR 2 TDI (3) TDO (1); SIR 4 TDI (1) TDO (1);",
     "scansize 11 | sir 11 tdi:fc60 tdo:1400 mask:1f80"},
    {"sir_longer_than_the_ir", "SIR 4 TDI (0);\nSIR 5 TDI (0);",
     "ERROR SIR of 5 bits is longer than the instruction register of 'dev' (4 bits)"},
    {"header_and_bypass_too_long", "HIR 65533 TDI (0);",
     "ERROR HIR: 65533 bits and the 3 bits that hold the other devices in BYPASS are above the "
     "player's 65535"},
};

// A fixture of its own, although the rows have the same type, because here each text is compiled
// with a chain target in the options.
class ForOneDevice : public ::testing::TestWithParam<Case> {};

TEST_P(ForOneDevice, ToTheseOpcodes) {
    Options options;
    // The initializer is positional, so the order of ChainTarget's members matters. The 4 is the
    // device's IR length; the 3 and the 2 are the other devices' IR bits, which come out as "hir 3
    // e0" and "tir 2 c0", all ones for BYPASS. An SVF header goes between those ones and the data:
    // HIR 2 TDI (1) gives 111 then 10, which is "hir 5 f0". A trailer comes before them: one 0 and
    // then 11 give "tir 3 60". In a joined scan the BYPASS bits are masked off.
    options.target = svf2zok::ChainTarget{"dev", 1, 4, 3, 2, 1, 1};
    // No Result is needed: the refusals in this table are compared through the ERROR text that
    // body() returns, such as the one for 65533 header bits, which with the 3 BYPASS bits make
    // 65536, one above the limit.
    EXPECT_EQ(body(GetParam().svf, nullptr, options), GetParam().body) << GetParam().svf;
}

// The rows share the prefix Svf with the other tables; the fixture's name keeps the full test
// names apart.
INSTANTIATE_TEST_SUITE_P(Svf, ForOneDevice, ::testing::ValuesIn(target_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Compiles the same scan with compression off and on and checks the marker byte, the listed data
// and the size.
TEST(Compile, UncompressedStoresPlainBytes) {
    Result r;
    // The first member of Options is the compression switch, set here by position.
    const auto file = svf2zok::compile_text("SDR 64 TDI (0);", Options{false}, &r);
    // Fatal on failure, since the lines below dereference the file.
    ASSERT_TRUE(file);
    // The tag takes bytes 0 to 7 and three more header bytes follow, so the compression marker is
    // at index 11.
    EXPECT_EQ((*file)[11], zok::UNCOMPRESSED);
    const auto lines = listing(*file);
    // 64 bits are eight bytes, one too few for hex() to fold, so the zeros are spelled out. The
    // whole line must match, not a part of it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sdr 64 tdi:0000000000000000"), lines.end());
    const auto compressed = svf2zok::compile_text("SDR 64 TDI (0);", Options{true});
    ASSERT_TRUE(compressed);
    EXPECT_EQ((*compressed)[11], zok::COMPRESSED);
    // Eight equal bytes are enough for the compressed form to come out smaller, so this also shows
    // that the switch changes the stored data and not just the marker.
    EXPECT_LT(compressed->size(), file->size());
}

// With a name, a COMMENT before every scan opcode names the SVF statement:
// its line, or its first and last line (the one OpenOCD names when its
// check fails); each piece of a long SDR gets its own.
TEST(Compile, LineCommentsBeforeEachScan) {
    Options named;
    // This text is the prefix of every comment, followed by a colon and the line or range of
    // lines.
    named.line_comments = "t.svf";
    const std::string svf =
        "SIR 8 TDI (01);\n"
        "RUNTEST 2 TCK;\n"
        "SDR 16 TDI (1234)\n"
        "    TDO (1234)\n"
        "    MASK (FFFF);\n"
        "SDR 65536 TDI (0);\n";
    const std::string cascade =
        " | state drpause | setflags 2 | comment \"t.svf:6\" | sdr 65528 tdi:00*8191"
        " | clearflags 2 | comment \"t.svf:6\" | sdr 8 tdi:00";
    // There is no "state idle" before the clocks because the SIR already ends in IDLE, and no mask
    // on the 16-bit scan because FFFF compares every bit.
    EXPECT_EQ(body(svf, nullptr, named),
              "scansize 65528 | comment \"t.svf:1\" | sir 8 tdi:80 | clocks 2"
              " | comment \"t.svf:3-5\" | sdr 16 tdi:2c48 tdo:2c48" +
                  cascade);
    // The same text without a name gives the same opcodes in the same order, just without the
    // comments.
    EXPECT_EQ(body(svf),
              "scansize 65528 | sir 8 tdi:80 | clocks 2 | sdr 16 tdi:2c48 tdo:2c48"
              " | state drpause | setflags 2 | sdr 65528 tdi:00*8191 | clearflags 2"
              " | sdr 8 tdi:00");
}

// A path as long as a file can make it: compiled in one pass over it.
TEST(Compile, LongStatePaths) {
    // The first of the 100000 IDLE steps enters the state and each of the others is one clock, so
    // 99999 clocks remain: 65535 and 34464.
    std::string idle = "STATE";
    for (int i = 0; i < 100000; ++i)
        idle += " IDLE";
    EXPECT_EQ(body(idle + ";"), "state idle | clocks 65535 | clocks 34464");
    // Each of the 20000 rounds compiles to a walk to DRCAPTURE and one back to IDLE. The 40000
    // opcodes have 39999 separators between them, which is the count checked below.
    std::string loops = "STATE IDLE";
    for (int i = 0; i < 20000; ++i)
        loops += " DRSELECT DRCAPTURE DREXIT1 DRUPDATE IDLE";
    // Only the beginning and the number of opcodes are compared, as the full string would be too
    // long to write out.
    const std::string compiled = body(loops + ";");
    // From RESET the walk to DRCAPTURE already passes IDLE.
    EXPECT_EQ(compiled.rfind("state drcapture | state idle | state drcapture | ", 0), 0u);
    EXPECT_EQ(std::count(compiled.begin(), compiled.end(), '|'), 39999);
}

// One row of the refusals. Line and column count from 1 and give the token at fault: the opening
// parenthesis for a bad value, as in column 11 of "SIR 8 TDI (1FF);", the character itself for a
// bad digit, and the command when something is missing. A byte order mark does not count as a
// column.
struct ErrorCase {
    const char* name;
    const char* svf;
    unsigned line, column;
    const char* message;  // a part of it
};

// The rows need a position as well as a text, so they have their own type and fixture.
class Refuses : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Refuses, WithLineAndColumn) {
    const ErrorCase& c = GetParam();
    Result r;
    // A refused text must give no file at all, not a partial one.
    EXPECT_FALSE(svf2zok::compile_text(c.svf, Options{}, &r)) << c.svf;
    // Fatal on failure, because back() on an empty vector is undefined.
    ASSERT_FALSE(r.diagnostics.empty());
    // The last diagnostic is taken as the error, so warnings recorded ahead of it do not disturb
    // the check.
    const svf2zok::Diagnostic& d = r.diagnostics.back();
    EXPECT_TRUE(d.error);
    EXPECT_EQ(d.pos.line, c.line) << d.message;
    EXPECT_EQ(d.pos.column, c.column) << d.message;
    // Only a part of the message has to be present, so its wording may change around that part.
    EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
}

const ErrorCase error_cases[] = {
    // Data values.
    {"bits_beyond_length", "SIR 8 TDI (1FF);", 1, 11, "bits set beyond the 8 bits"},
    {"bits_beyond_odd_length", "SDR 3 TDI (8);", 1, 11, "beyond the 3 bits"},
    {"not_hex", "SIR 8 TDI (0\n G);", 2, 2, "not a hexadecimal digit in a data value: 'G'"},
    {"empty_value", "SDR 8 TDI ();", 1, 11, "empty data value"},
    {"value_not_closed", "SDR 8 TDI (01", 1, 11, "not closed by ')'"},
    {"semicolon_in_value", "SDR 8 TDI (01;", 1, 14, "';'"},
    {"stray_close", "SDR 8 TDI 01);", 1, 13, "')' without '('"},
    {"statement_not_ended", "STATE IDLE;\nSIR 8 TDI (01)", 2, 1, "not ended by ';'"},
    // A lone "/" is neither a word nor a comment.
    {"lone_slash_at_the_end", "RUNTEST 10 TCK; /", 1, 17,
     "a lone '/' is no comment: a comment begins with '//' or '!'"},
    {"lone_slash_in_a_statement", "SIR 8 TDI (01) / 2;", 1, 16, "a lone '/' is no comment"},
    {"lone_slash_in_a_value", "SIR 8 TDI (0/1);", 1, 13, "a lone '/' is no comment"},
    {"data_first", "(01);", 1, 1, "begins with a command"},
    {"column_after_byte_order_mark", "\xEF\xBB\xBFSXR;", 1, 1, "unknown SVF command"},
    {"control_byte", "SDR 8\x01 TDI (01);", 1, 6, "unexpected byte 0x01"},
    // Scans.
    {"tdi_first_scan", "SDR 8 TDO (01);", 1, 1, "TDI must be given: there is no earlier SDR"},
    {"tdi_new_length", "SDR 8 TDI (01);\nSDR 16 TDO (01);", 2, 1,
     "the last SDR had 8 bits, not 16"},
    {"scan_of_zero_bits", "SIR 0 TDI (0);", 1, 5, "at least one bit"},
    {"sir_too_long", "SIR 2000000000 TDI (0);", 1, 5, "above 1073741824"},
    {"sdr_too_long", "SDR 2000000000 TDI (0);", 1, 5, "above 1073741824"},
    {"length_not_whole", "SDR 8.5 TDI (0);", 1, 5, "whole number"},
    {"length_missing", "SDR;", 1, 1, "length in bits expected"},
    {"length_not_a_number", "SDR TDI (0);", 1, 5, "not 'TDI'"},
    {"operand_twice", "SDR 8 TDI (01) TDI (01);", 1, 16, "TDI given twice"},
    {"operand_unknown", "SDR 8 TDX (01);", 1, 7, "'TDX' is none of TDI, TDO, MASK, SMASK"},
    {"operand_without_value", "SDR 8 TDI (01) TDO;", 1, 16, "TDO must be followed by a value"},
    {"mask_beyond_length", "SDR 4 TDI (1) MASK (1F);", 1, 20, "MASK has bits set beyond"},
    // Headers and trailers.
    {"header_tdi_missing", "HIR 8;", 1, 1, "HIR: TDI must be given"},
    {"header_too_long", "TDR 65536 TDI (0);", 1, 5, "above 65535"},
    // End states and STATE.
    {"end_state_not_stable", "ENDDR DRSHIFT;", 1, 7, "DRSHIFT is no stable state"},
    {"end_state_unknown", "ENDIR IDEL;", 1, 7, "'IDEL' is no TAP state"},
    {"end_state_extra", "ENDIR IDLE IDLE;", 1, 12, "unexpected 'IDLE'"},
    {"state_not_stable", "STATE DRSHIFT;", 1, 7, "the last state must be stable"},
    {"state_missing", "STATE;", 1, 1, "a state expected"},
    // Round from Pause-IR to Pause-IR passes Capture-IR, where the player
    // does not stop.
    {"state_irpause_in_irpause", "STATE IRPAUSE; STATE IRPAUSE;", 1, 22,
     "STATE IRPAUSE in IRPAUSE is refused: SVF's path for it, IREXIT2 IRUPDATE DRSELECT "
     "IRSELECT IRCAPTURE IREXIT1 IRPAUSE,"},
    {"state_path_step_too_far", "STATE IDLE DRPAUSE;", 1, 12,
     "DRPAUSE does not follow IDLE in one TCK"},
    {"state_path_first_step", "STATE IDLE; STATE DRCAPTURE DREXIT1 DRPAUSE;", 1, 19,
     "DRCAPTURE does not follow IDLE"},
    // Update-IR straight from Exit1-IR: between IDLE and IDLE the path names
    // no state the player could stop in.
    {"state_path_not_reproducible",
     "STATE IDLE; STATE DRSELECT IRSELECT IRCAPTURE IREXIT1 IRUPDATE IDLE;", 1, 19,
     "STATE path refused: no walk of the player from IDLE"},
    // Update-DR from Exit1-DR and on to Select-DR-Scan: the player goes
    // from Capture-DR to Run-Test/Idle or Pause-DR, never straight on.
    {"state_path_not_reproducible_late",
     "STATE IDLE DRSELECT DRCAPTURE DREXIT1 DRUPDATE DRSELECT DRCAPTURE DREXIT1 DRPAUSE;", 1, 31,
     "from DRCAPTURE passes exactly"},
    // RUNTEST.
    {"runtest_sck", "RUNTEST 100 SCK;", 1, 13,
     "RUNTEST with SCK cycles is refused: the board has no system clock line, so the count "
     "cannot be given"},
    {"runtest_sck_with_time", "RUNTEST IDLE 10 SCK 1E-3 SEC;", 1, 17, "SCK cycles is refused"},
    {"runtest_maximum_below_minimum", "RUNTEST 10 TCK 2E-3 SEC MAXIMUM 1E-3 SEC;", 1, 33,
     "RUNTEST MAXIMUM 1E-3 SEC is below the minimum time, 2E-3 SEC"},
    // The player's TCK at 500 kHz is a cycle of 1000 / 500 + 2 = 4 us; at
    // 25 MHz its full speed, 1 us.
    {"runtest_maximum_clocks_too_slow",
     "FREQUENCY 5E5 HZ; RUNTEST 1000 TCK 1E-3 SEC MAXIMUM 3E-3 SEC;", 1, 53,
     "RUNTEST MAXIMUM 3E-3 SEC cannot be met: its 1000 TCK cycles take 4000 us at the player's "
     "TCK cycle of 4 us"},
    {"runtest_maximum_above_full_speed",
     "FREQUENCY 25E6 HZ; RUNTEST 100000 TCK 4E-3 SEC MAXIMUM 5E-2 SEC;", 1, 56,
     "cannot be met: its 100000 TCK cycles take 100000 us at the player's TCK cycle of 1 us"},
    {"runtest_maximum_time_at_frequency", "FREQUENCY 1E5 HZ; RUNTEST 1E-3 SEC MAXIMUM 1.1E-3 SEC;",
     1, 44, "cannot be met: its 100 TCK cycles take 1200 us at the player's TCK cycle of 12 us"},
    {"runtest_maximum_whole_milliseconds", "RUNTEST 1E-4 SEC MAXIMUM 5E-4 SEC;", 1, 26,
     "RUNTEST MAXIMUM 5E-4 SEC cannot be met: the player waits in whole milliseconds, and the "
     "minimum time needs 1 ms"},
    // 17 walks of six cycles, each cycle after its TMS write: 17 x (6 x 4 +
    // 2) pin writes, three a microsecond.
    {"runtest_maximum_in_reset", "RUNTEST RESET 100 TCK 1E-3 SEC MAXIMUM 1.1E-3 SEC;", 1, 40,
     "the player waits in whole milliseconds, and after its 102 TCK cycles take 148 us at the "
     "player's TCK cycle of 1 us the minimum time needs 1 ms more"},
    {"runtest_bad_unit", "RUNTEST 10 TICKS;", 1, 12, "TCK, SCK or SEC expected, not 'TICKS'"},
    {"runtest_count_fraction", "RUNTEST 10.5 TCK;", 1, 9, "whole number"},
    {"runtest_count_too_big", "RUNTEST 5000000000 TCK;", 1, 9, "above 4294967295"},
    {"runtest_wait_too_long", "RUNTEST 1E99 SEC;", 1, 9, "a wait above"},
    {"runtest_time_too_many_clocks", "FREQUENCY 1E9 HZ; RUNTEST 5 SEC;", 1, 27,
     "the time at the FREQUENCY in force is above 4294967295 TCK cycles"},
    {"runtest_maximum_without_time", "RUNTEST 10 TCK MAXIMUM 1 SEC;", 1, 16,
     "MAXIMUM without a minimum"},
    {"runtest_maximum_incomplete", "RUNTEST 1E-3 SEC MAXIMUM;", 1, 18, "maximum time expected"},
    {"runtest_bad_end_state", "RUNTEST 10 TCK ENDSTATE DRSHIFT;", 1, 25, "no stable state"},
    {"runtest_extra", "RUNTEST 10 TCK 10;", 1, 16, "SEC expected"},
    {"runtest_negative", "RUNTEST -1 TCK;", 1, 9, "count or time expected"},
    // FREQUENCY, TRST, refused and unknown commands.
    {"frequency_no_unit", "FREQUENCY 1E6;", 1, 11, "HZ expected"},
    // The player's slowest TCK: 1 kHz stretched to 1000 / 1 + 2 us a cycle.
    {"frequency_below_the_slowest", "FREQUENCY 998 HZ;", 1, 11,
     "FREQUENCY 998 HZ is refused: the player's slowest TCK is a cycle of 1002 us, 998.004 HZ"},
    {"frequency_zero", "FREQUENCY 0 HZ;", 1, 11, "FREQUENCY 0 HZ is refused"},
    {"trst_unknown", "TRST MAYBE;", 1, 6, "ON, OFF, Z or ABSENT expected"},
    {"piomap", "STATE IDLE;\n  PIOMAP (IN A OUT B);", 2, 3, "PIOMAP is refused"},
    {"pio", "PIO (HLUDX);", 1, 1, "PIO is refused"},
    {"unknown_command", "STATE IDLE; SXR 8 TDI (0);", 1, 13, "unknown SVF command 'SXR'"},
};

// The names show which rule a failing row covers, for example
// Svf/Refuses.WithLineAndColumn/bits_beyond_length.
INSTANTIATE_TEST_SUITE_P(Svf, Refuses, ::testing::ValuesIn(error_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A huge token is quoted by its first 60 characters only; a word longer
// than any command, keyword or number is refused while it is read.
TEST(Compile, LongTokensMakeShortMessages) {
    // Holds std::string and not const char* because the texts are put together at run time from
    // repeated characters.
    const struct {
        std::string svf;
        std::string message;
    } cases[] = {
        {std::string(200, 'X') + ";", "unknown SVF command '" + std::string(60, 'X') + "...'"},
        {"STATE " + std::string(200, 'Q') + ";",
         "STATE: '" + std::string(60, 'Q') + "...' is no TAP state"},
        {"SDR " + std::string(5000, '1') + " TDI (0);",
         "a word of more than 4096 characters: '" + std::string(60, '1') + "...'"},
    };
    for (const auto& c : cases) {
        Result r;
        EXPECT_FALSE(svf2zok::compile_text(c.svf, Options{}, &r));
        // Exactly one diagnostic is expected, and the check is fatal because the next line indexes
        // it.
        ASSERT_EQ(r.diagnostics.size(), 1u);
        // The whole message is compared here, as the cut after 60 characters and the "..." are the
        // point. The word of 5000 digits is over the limit of 4096, so it is refused as a word
        // before it is looked at as a length.
        EXPECT_EQ(r.diagnostics[0].message, c.message);
    }
}

// Laid out like an error row, but for texts that must compile. Where no warning is expected, line
// and column are 0 and are not looked at.
struct WarningCase {
    const char* name;
    const char* svf;
    unsigned line, column;
    const char* message;  // empty: no warning at all
};

// Compiled with `options`: the file compiles, with no diagnostic at all or
// with the case's one warning at its line and column.
void expect_warning(const WarningCase& c, const Options& options) {
    Result r;
    EXPECT_TRUE(svf2zok::compile_text(c.svf, options, &r)) << c.svf;
    if (*c.message == '\0') {
        EXPECT_TRUE(r.diagnostics.empty()) << r.diagnostics[0].message;
        return;
    }
    ASSERT_EQ(r.diagnostics.size(), 1u);
    const svf2zok::Diagnostic& d = r.diagnostics[0];
    EXPECT_FALSE(d.error);
    EXPECT_EQ(d.pos.line, c.line);
    EXPECT_EQ(d.pos.column, c.column);
    EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
}

class Warns : public ::testing::TestWithParam<WarningCase> {};

TEST_P(Warns, AndStillCompiles) {
    expect_warning(GetParam(), Options{});
}

const WarningCase warning_cases[] = {
    {"header_tdo_compared", "HIR 8 TDI (FF) TDO (01); SIR 8 TDI (0);", 0, 0, ""},
    {"trst_on", "TRST ON;", 1, 1, "no TRST line"},
    {"maximum_met", "RUNTEST 10 TCK 1E-3 SEC MAXIMUM 1 SEC;", 0, 0, ""},
    // Once per file: the first such RUNTEST.
    {"time_without_frequency", "STATE IDLE;\nRUNTEST 1E-3 SEC; RUNTEST 2E-3 SEC;", 2, 9,
     "no FREQUENCY in force only waits: no TCK runs during such waits"},
    {"time_in_reset_at_frequency", "FREQUENCY 1E6 HZ; RUNTEST RESET 1E-3 SEC;", 0, 0, ""},
    {"time_at_frequency", "FREQUENCY 1E6 HZ; RUNTEST 1E-3 SEC;", 0, 0, ""},
    {"long_sir_compared", "SIR 70000 TDI (0) TDO (0);", 1, 19,
     "SIR of 70000 bits is compared in pieces of 65528 bits: a mismatch ends the scan after its "
     "piece, and the player's closing reset then passes Update-IR with the register only partly "
     "shifted"},
};

// Copies the rows into the test set; the names and texts they point to are string literals, which
// last for the whole run.
INSTANTIATE_TEST_SUITE_P(Svf, Warns, ::testing::ValuesIn(warning_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --device with a device of IDCODE 0x1A2B3C4D (its instruction IDCODE is
// 0x1, SCRATCH 0x2; a reset selects IDCODE): an SDR of 32 bits with TDO
// that no IDCODE of the device can match is warned about, naming both.
class WarnsForOneDevice : public ::testing::TestWithParam<WarningCase> {};

TEST_P(WarnsForOneDevice, AboutAnIdcodeOfAnotherDevice) {
    const WarningCase& c = GetParam();
    Options options;
    options.target = svf2zok::ChainTarget{"dev", 1, 4, 3, 2, 1, 1};
    options.target->idcodes = {{0x1A2B3C4D, 0xFFFFFFFF, "the chain file's idcode"},
                               {0x0BADC0DE, 0x0FFFFFFF, "IDCODE_REGISTER of part.bsd, line 9"}};
    options.target->idcode_opcodes = {0x1};
    expect_warning(c, options);
}

const WarningCase idcode_cases[] = {
    {"after_reset_matches", "SDR 32 TDI (0) TDO (1A2B3C4D);", 0, 0, ""},
    {"after_reset_differs", "SDR 32 TDI (0) TDO (1A2B3C4C);", 1, 16,
     "SDR expects the IDCODE 0x1A2B3C4C MASK 0xFFFFFFFF, which cannot be that of 'dev', "
     "0x1A2B3C4D MASK 0xFFFFFFFF (the chain file's idcode) or 0x0BADC0DE MASK 0x0FFFFFFF "
     "(IDCODE_REGISTER of part.bsd, line 9): is the file for another device?"},
    {"version_bits_free_in_a_pattern", "SDR 32 TDI (0) TDO (7BADC0DE);", 0, 0, ""},
    {"difference_under_the_files_mask", "SDR 32 TDI (0) TDO (FA2B3C4C) MASK (0FFFFFF0);", 0, 0, ""},
    {"mask_remembered", "SDR 32 TDI (0) MASK (0FFFFFF0); SDR 32 TDO (FA2B3C4C);", 0, 0, ""},
    {"by_the_idcode_instruction",
     "SIR 4 TDI (2); SDR 32 TDI (0) TDO (12345678);\nSIR 4 TDI (1); SDR 32 TDI (0) TDO (12345678);",
     2, 31,
     "SDR expects the IDCODE 0x12345678 MASK 0xFFFFFFFF, which cannot be that of 'dev', "
     "0x1A2B3C4D MASK 0xFFFFFFFF (the chain file's idcode) or 0x0BADC0DE MASK 0x0FFFFFFF "
     "(IDCODE_REGISTER of part.bsd, line 9): is the file for another device?"},
    {"reset_selects_it_again", "SIR 4 TDI (2);\nSTATE RESET; SDR 32 TDI (0) TDO (12345678);", 2, 29,
     "SDR expects the IDCODE 0x12345678"},
    {"end_state_reset", "ENDIR RESET; SIR 4 TDI (2);\nSDR 32 TDI (0) TDO (12345678);", 2, 16,
     "SDR expects the IDCODE 0x12345678"},
    // Resumed in Pause-IR: the instruction is not followed.
    {"resumed_sir", "ENDIR IRPAUSE; SIR 4 TDI (1); SIR 4 TDI (1); SDR 32 TDI (0) TDO (12345678);",
     0, 0, ""},
    {"other_lengths_not_idcodes", "SDR 33 TDI (0) TDO (12345678); SDR 31 TDI (0) TDO (1234567);", 0,
     0, ""},
};

INSTANTIATE_TEST_SUITE_P(Svf, WarnsForOneDevice, ::testing::ValuesIn(idcode_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

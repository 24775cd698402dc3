// SPDX-License-Identifier: Apache-2.0
// Turns opcodes back into bytes: one piece at a time for a writer that
// streams, a whole Program for one that holds it.
#pragma once

#include <vector>

#include "zokformat/program.h"

namespace zok::format {

// An opcode up to where its body or operand list begins: the whole of it
// for every opcode but SIR SDR SDR_CHAINED (the code and length), REPEAT
// (code and passes) and TRYLOOP (code, tries and body size); a raw op's
// bytes. Numbers at their width, stored forms as they are.
void append_head(Bytes& out, const Op& op);

// One scan operand: its code (unless raw), then its stored bytes.
void append_operand(Bytes& out, const ScanOperand& operand);

// The header: marker and word as given (see seal), tag, leading byte.
void append_header(Bytes& out, const Header& header);

// The bytes of program.
Bytes write_program(const Program& program);

// The bytes of one body alone (a repeat or try-loop body), as write_program
// lays it out.
Bytes write_body(const Op& construct);

// Puts the computed integrity word into a file in the form with the marker.
void seal(Bytes& file);

}  // namespace zok::format

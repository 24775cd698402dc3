// Turns a Program back into bytes.
#pragma once

#include <vector>

#include "zokformat/program.h"

namespace zok::format {

// Where each opcode, operand and portion that came from a listing starts in
// the output, so a fault found in the bytes can be traced to its line.
struct WriteMark {
    std::size_t offset = 0;
    unsigned line = 0, column = 0;
};

// The bytes of program: every stored form as it is, numbers at their width,
// the header's word as given (see seal).
Bytes write_program(const Program& program, std::vector<WriteMark>* marks = nullptr);

// The bytes of one body alone (a repeat or try-loop body), as write_program
// lays it out.
Bytes write_body(const Op& construct);

// Puts the computed integrity word into a file in the form with the marker.
void seal(Bytes& file);

}  // namespace zok::format

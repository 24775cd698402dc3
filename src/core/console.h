// SPDX-License-Identifier: Apache-2.0
// printf-like output of the text a program file asks for (PRINT text,
// display data, USERCODE messages).
#pragma once

namespace zok {

// Makes standard output go out line by line, whatever it is connected to.
// Called once, before anything is printed.
void console_line_buffered();

// Conversions d (16-bit signed), s, x, X, c (low 8 bits of a 16-bit
// argument), e, E (double) and f (float); the text is assembled and written
// to standard output. Text that a conversion produced is never read as a
// format again.
void console_printf(const char* format, ...);

}  // namespace zok

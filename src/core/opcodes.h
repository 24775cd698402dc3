// SPDX-License-Identifier: Apache-2.0
// Byte values of a program file body: opcodes, operand codes and markers.
#pragma once

#include <cstdint>

namespace zok {

// Leading body byte.
inline constexpr std::uint8_t COMPRESSED = 0xF1;
// Operands in such a body have no encoding byte, so decode_scan_data goes straight to the plain
// bytes.
inline constexpr std::uint8_t UNCOMPRESSED = 0xF2;

// Opcodes of the dispatcher loop.
inline constexpr std::uint8_t ENDDR = 0x02;
inline constexpr std::uint8_t ENDIR = 0x03;
inline constexpr std::uint8_t NOP_05 = 0x05;
inline constexpr std::uint8_t HIR = 0x06;
inline constexpr std::uint8_t TIR = 0x07;
inline constexpr std::uint8_t HDR = 0x08;
inline constexpr std::uint8_t TDR = 0x09;
inline constexpr std::uint8_t NOP_0A = 0x0A;
inline constexpr std::uint8_t FREQUENCY = 0x0B;
inline constexpr std::uint8_t STATE = 0x10;
inline constexpr std::uint8_t SIR = 0x11;
inline constexpr std::uint8_t SDR = 0x12;
// In a failure report opcode_name tests for SIR and this value and calls anything else "SDR", so a
// new scan opcode needs its own case there.
inline constexpr std::uint8_t SDR_CHAINED = 0x16;
inline constexpr std::uint8_t SCANSIZE = 0x19;
inline constexpr std::uint8_t DELAY = 0x1A;
inline constexpr std::uint8_t CLOCKS = 0x1B;
inline constexpr std::uint8_t SHL = 0x23;
inline constexpr std::uint8_t SHR = 0x24;
inline constexpr std::uint8_t SETFLAGS = 0x30;
inline constexpr std::uint8_t CLEARFLAGS = 0x31;
inline constexpr std::uint8_t BLOCKSIZE = 0x32;
inline constexpr std::uint8_t REPEAT = 0x33;
inline constexpr std::uint8_t RETRYMODE = 0x56;
inline constexpr std::uint8_t ENDBLOCK = 0x59;
inline constexpr std::uint8_t UCODECHECK = 0x61;
inline constexpr std::uint8_t PRINT = 0x63;
inline constexpr std::uint8_t COMMENT = 0x64;
inline constexpr std::uint8_t TRYLOOP = 0x66;
inline constexpr std::uint8_t DIFFPAIRS = 0x71;
inline constexpr std::uint8_t ENDFILE = 0x7F;

// Scan operand codes.
inline constexpr std::uint8_t TDI = 0x13;
inline constexpr std::uint8_t TDO = 0x14;
inline constexpr std::uint8_t MASK = 0x15;
inline constexpr std::uint8_t TDO_REUSE = 0x18;
inline constexpr std::uint8_t RMASK = 0x62;
inline constexpr std::uint8_t ENDDATA = 0x70;

// BLOCKSIZE sub-code and the data escape of repeat blocks.
inline constexpr std::uint8_t BLOCKSIZE_SUBCODE = 0x60;
// While scan data comes from a block, this value hands the rest of the operand to the source under
// the block. In plain data it may stand at any byte, in compressed data only in the encoding
// byte's place. It is taken at most once per operand, so a later 0x55 is ordinary data.
inline constexpr std::uint8_t FILE_ESCAPE = 0x55;

}  // namespace zok

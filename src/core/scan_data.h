// SPDX-License-Identifier: Apache-2.0
// Reading one data operand (TDI, TDO, MASK, RMASK, or a header or trailer
// pattern) into a bit string, plain or in one of the five encodings.
#pragma once

#include <cstdint>

#include "core/engine_state.h"

namespace zok {

// Encoding bytes of a COMPRESSED body's operands.
inline constexpr std::uint8_t ENC_PLAIN = 0x00;
inline constexpr std::uint8_t ENC_ZERO_RUNS = 0x01;
inline constexpr std::uint8_t ENC_ONE_RUNS = 0x02;
inline constexpr std::uint8_t ENC_BIT_MAP = 0xFF;
// Any other encoding byte N is a pattern of N nibbles.

// Fills the first ceil(scan_bits / 8) bytes of the buffer (growing it when
// it is smaller) and consumes exactly the operand's bytes. RESULT_FILE_ERROR
// only when the buffer cannot be grown.
ResultCode decode_scan_data(Buffer& buffer);

}  // namespace zok

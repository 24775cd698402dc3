// SPDX-License-Identifier: Apache-2.0
// Program files for the benchmarks, built byte by byte and written to a
// directory of their own under the build directory, which is removed when
// the benchmark exits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/program_bytes.h"

namespace zok::bench {

using test::Bytes;

// Writes the bytes to NAME in the benchmark's file directory and returns the
// path; empty on failure.
std::string write_program_file(const std::string& name, const Bytes& bytes);
// The same for text.
std::string write_text_file(const std::string& name, const std::string& text);

// The benchmark's file directory, made at the first call (null when it
// cannot be made) and removed with its files at exit.
const char* bench_file_dir();

// Data register scans of 65535 bits with TDI, TDO and MASK operands that
// pass both on the default chain and on the sink platform: TDI zeros, TDO
// the three IDCODEs of the default chain (which every device selects after
// the reset) and then zeros, and a mask that leaves out the IDCODEs, since
// the sink always reads TDO low.
inline constexpr unsigned LONG_SDR_BITS = 65535;
Bytes long_sdr_file(unsigned scans);
// The same scans with random data: TDI varied bytes, TDO the IDCODEs and
// then the TDI data 96 bits later (the default chain's three IDCODE
// registers end to end), every bit compared. Passes on the default chain
// only. The scans' TDI data is long_sdr_tdi(random).
Bytes long_sdr_random_file(unsigned scans);
Bytes long_sdr_tdi(bool random);

// A sealed program file of exactly `total` bytes (at least 13) whose body is
// COMMENT opcodes of up to 65535 bytes of varied text, then ENDFILE.
Bytes comment_file(std::size_t total);

// Bytes that look random and repeat nothing, from a fixed seed.
Bytes varied_bytes(std::size_t count, std::uint32_t seed);

}  // namespace zok::bench

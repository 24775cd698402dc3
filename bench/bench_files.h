// Program files for the benchmarks, built byte by byte and written to the
// process's temporary folder (removed when the process ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/program_bytes.h"

namespace zok::bench {

using test::Bytes;

// Writes the bytes to NAME in the process's temporary folder and returns
// the path; empty on failure.
std::string write_program_file(const std::string& name, const Bytes& bytes);

// A sealed program file of exactly `total` bytes (at least 13) whose body is
// COMMENT opcodes of up to 65535 bytes of varied text, then ENDFILE.
Bytes comment_file(std::size_t total);

// Bytes that look random and repeat nothing, from a fixed seed.
Bytes varied_bytes(std::size_t count, std::uint32_t seed);

}  // namespace zok::bench

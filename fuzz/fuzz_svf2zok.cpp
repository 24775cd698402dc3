// SPDX-License-Identifier: Apache-2.0
// svf2zok on arbitrary text: an error says where, and whatever it compiles
// is a well-formed program file with a valid integrity word.
#include <algorithm>
#include <string>

#include "driver.h"
#include "zokformat/crc.h"
#include "zokformat/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string svf(reinterpret_cast<const char*>(data), size);
    svf2zok::Result result;
    const auto bytes = svf2zok::compile_text(svf, svf2zok::Options{}, &result);
    if (!bytes) {
        // Warnings and errors come in file order: at least one is an error.
        if (std::none_of(result.diagnostics.begin(), result.diagnostics.end(),
                         [](const svf2zok::Diagnostic& d) { return d.error; }))
            __builtin_trap();
        return 0;
    }
    const zok::format::ParseResult parsed = zok::format::parse_program(*bytes);
    if (parsed.error) __builtin_trap();
    if (bytes->size() < 3 || (*bytes)[0] != 0x65) __builtin_trap();
    const unsigned stored = (static_cast<unsigned>((*bytes)[1]) << 8) | (*bytes)[2];
    if (stored != zok::format::integrity_word(*bytes)) __builtin_trap();
    return 0;
}

// SPDX-License-Identifier: Apache-2.0
// zokasm on arbitrary text: an error names a line and column, and what it
// assembles lists and assembles again to the same bytes.
#include <string>
#include <string_view>

#include "zokasm/assembler.h"
#include "zokdump/listing.h"
#include "zokformat/parser.h"

// What one input may assemble to. The tool's own bound (1 GiB) would cost
// that much memory on every input with a long run, and the parse tree this
// target builds takes a few hundred bytes an opcode (a 10 MB file of
// one-byte opcodes took 2.7 GB).
constexpr std::uint64_t OUTPUT_LIMIT = std::uint64_t{1} << 20;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    const zok::format::AsmResult result = zok::format::assemble(source, OUTPUT_LIMIT);
    if (result.error) {
        if (result.error->line == 0 || result.error->message.empty()) __builtin_trap();
        return 0;
    }
    const zok::format::ParseResult parsed = zok::format::parse_program(result.bytes);
    if (parsed.error) return 0;  // raw bytes may build a malformed file on purpose
    const zok::format::AsmResult again =
        zok::format::assemble(zok::format::list_program(result.bytes, "fuzz.zok"), OUTPUT_LIMIT);
    if (again.error || again.bytes != result.bytes) __builtin_trap();
    return 0;
}

// SPDX-License-Identifier: Apache-2.0
// zokdump on arbitrary bytes: the listing never fails, and every file it
// finds well-formed comes back byte for byte from zokasm.
#include <span>
#include <string>

#include "zokasm/assembler.h"
#include "zokdump/listing.h"
#include "zokformat/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    const zok::format::ParseResult parsed = zok::format::parse_program(file);
    const std::string listing = zok::format::list_program(file, "fuzz.zok");
    if (parsed.error) {
        (void)zok::format::describe_error(*parsed.error);
        return 0;
    }
    const zok::format::AsmResult again = zok::format::assemble(listing);
    if (again.error ||
        !std::equal(again.bytes.begin(), again.bytes.end(), file.begin(), file.end())) {
        __builtin_trap();  // the listing of a well-formed file must assemble to it
    }
    return 0;
}

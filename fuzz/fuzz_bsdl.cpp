// SPDX-License-Identifier: Apache-2.0
// The BSDL reader on arbitrary text: a refusal names the file and a line;
// a file it accepts gives a chain file device, and a chain the reader
// accepts must build, run and read back from what --describe writes.
#include <string>
#include <string_view>

#include "chain_checks.h"
#include "sim/chain/bsdl.h"
#include "sim/chain/chain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (!zok::sim::parse_bsdl_text(text, "fuzz.bsd", error)) {
        if (error.rfind("fuzz.bsd:", 0) != 0) __builtin_trap();
        return 0;
    }
    const auto read_bsdl = [&text](const std::string&, std::string& out, std::string&) {
        out = text;
        return true;
    };
    std::vector<std::string> warnings;
    const auto config = zok::sim::parse_chain_text("[[device]]\nbsdl = \"fuzz.bsd\"\n", "fuzz.toml",
                                                   error, &warnings, read_bsdl);
    if (!config) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    zok::fuzz::check_accepted_chain(*config);
    return 0;
}

// SPDX-License-Identifier: Apache-2.0
// The chain file reader on arbitrary text; a chain it accepts must build,
// run and read back from what --describe writes. A `bsdl` key reads a small
// BSDL file from memory, whatever its path, so that the keys beside it are
// fuzzed too and nothing is read from the disk.
#include <string>
#include <string_view>

#include "chain_checks.h"
#include "sim/chain/chain.h"

namespace {

constexpr std::string_view kBsdl = R"bsdl(entity PART is
  attribute INSTRUCTION_LENGTH of PART : entity is 4;
  attribute INSTRUCTION_OPCODE of PART : entity is "BYPASS (1111, 1110), EXTEST (0000), " &
    "SAMPLE (0010), PRELOAD (0010), IDCODE (0001), USERCODE (0011), DBG (01X0)";
  attribute INSTRUCTION_CAPTURE of PART : entity is "XX01";
  attribute IDCODE_REGISTER of PART : entity is "XXXX0000000000000000000000000001";
  attribute REGISTER_ACCESS of PART : entity is "DBGREG (DBG), BOUNDARY (EXTEST, SAMPLE)";
  attribute BOUNDARY_LENGTH of PART : entity is 40;
end PART;
)bsdl";

bool read_bsdl(const std::string&, std::string& text, std::string&) {
    text = kBsdl;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::vector<std::string> warnings;
    const auto config = zok::sim::parse_chain_text(text, "fuzz.toml", error, &warnings, read_bsdl);
    if (!config) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    zok::fuzz::check_accepted_chain(*config);
    return 0;
}

// SPDX-License-Identifier: Apache-2.0
// A chain file device that names a BSDL file: the device the file
// describes, with the keys the chain file gives beside `bsdl` in place of
// the file's values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/chain/bsdl.h"
#include "sim/chain/chain.h"
#include "sim/chain/config_check.h"

namespace zok::sim::detail {

// Where a value taken from the BSDL file stands in it.
struct BsdlOrigin {
    unsigned line = 0;
    std::string what;  // "INSTRUCTION_OPCODE SAMPLE", "IDCODE_REGISTER", ...
};

struct BsdlResolution {
    DeviceConfig device;
    std::map<std::string, BsdlOrigin> origins;  // device key ("instructions.SAMPLE") -> origin
    std::vector<std::string> warnings;          // "FILE:LINE: warning: ..."
};

// `given` holds the values of the keys written beside `bsdl`, `keys` their
// names as device keys ("name", "idcode", "instructions.SAMPLE",
// "registers.BOUNDARY", ...). What may be given: name, ir_capture, idcode (it
// must match IDCODE_REGISTER), usercode, and any entry of instructions,
// selects and registers; ir_length only as the file has it. `bsdl_path`
// names the file in messages. A problem with key "bsdl" is a fault of the
// file, its reason "FILE:LINE: what is wrong".
std::optional<ConfigProblem> device_from_bsdl(const BsdlDevice& bsdl, const std::string& bsdl_path,
                                              const DeviceConfig& given,
                                              const std::map<std::string, unsigned>& keys,
                                              BsdlResolution& out);

}  // namespace zok::sim::detail

// SPDX-License-Identifier: Apache-2.0
// Checks of a device description that the chain model relies on, shared by
// the chain file reader (which adds file and line) and the Chain constructor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/chain/chain.h"

namespace zok::sim::detail {

struct ConfigProblem {
    std::string key;  // relative to the device: "ir_length", "instructions.FOO", ...
    std::string reason;
};

// True for the data registers every device has without a length in the file.
bool is_builtin_register(std::string_view name);

// The mask of an instruction register of `ir_length` bits (2..64).
constexpr std::uint64_t ir_mask(unsigned ir_length) {
    return ir_length >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << ir_length) - 1;
}

// "0x" and upper-case hexadecimal digits, at least `digits` of them.
std::string hex(std::uint64_t value, int digits = 1);

// Why an instruction register of `ir_length` bits cannot be modelled, or nullopt.
std::optional<std::string> ir_length_problem(std::uint64_t ir_length);

// The first thing wrong with `device`, or nullopt.
std::optional<ConfigProblem> check_device(const DeviceConfig& device);

// What the devices of a chain hold in all, against the chain's limits.
class ChainTotals {
  public:
    // Adds the next device; the problem (its key relative to the device)
    // when the chain grows past a limit with it.
    std::optional<ConfigProblem> add(const DeviceConfig& device);

  private:
    std::size_t devices_ = 0;
    std::uint64_t bits_ = 0;
    std::size_t registers_ = 0;
    std::size_t opcodes_ = 0;
};

}  // namespace zok::sim::detail

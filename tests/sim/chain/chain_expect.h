// SPDX-License-Identifier: Apache-2.0
// What the chain file and BSDL tests share: devices shown in failures as the
// chain file text --describe writes, and the check of a refusal.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "sim/chain/chain.h"

namespace zok::sim {

inline void PrintTo(const DeviceConfig& device, std::ostream* out) {
    *out << "\n" << format_chain_file(ChainConfig{.board = {}, .devices = {device}});
}

namespace testing {

// `error` starts with `start` ("FILE:LINE: KEY: ") and holds `reason` after it.
inline void expect_refusal(const std::string& error, std::string_view start,
                           std::string_view reason) {
    EXPECT_EQ(error.substr(0, start.size()), start) << error;
    EXPECT_NE(error.find(reason, start.size()), std::string::npos) << error;
}

}  // namespace testing
}  // namespace zok::sim

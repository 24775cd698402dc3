// SPDX-License-Identifier: Apache-2.0
// The streaming writer's CRC against the shared format model: the same
// integrity word from pieces as from the whole.
#include "writer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zokformat/crc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Writer, CrcMatchesTheIntegrityWord) {
    std::mt19937 rng(12);
    for (std::size_t n : {0u, 1u, 9u, 1000u}) {
        Bytes data(n);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(rng());
        svf2zok::Crc crc;
        // In two pieces, as the writer flushes its buffer.
        crc.update(data.data(), n / 3);
        crc.update(data.data() + n / 3, n - n / 3);
        EXPECT_EQ(crc.value(), zok::format::crc16(data));
    }
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// A property over many well-formed program files built with the format
// model: sealed with a valid integrity word and then damaged in any one
// byte after it, each is refused with the CRC error before a single TCK
// pulse, and never reaches PASS.
#include <gtest/gtest.h>

#include <random>

#include "progfile/program_file.h"
#include "program_generator.h"
#include "support/program_builder.h"
#include "support/sim_fixture.h"
#include "zokformat/crc.h"

namespace zok::test {
namespace {

using DamageProperty = SimFixture;

Bytes sealed_copy(const Bytes& file) {
    // Whatever header form the generator chose, the same tag and body under
    // a valid integrity word.
    const std::size_t rest = !file.empty() && file[0] == 0x65 ? 3 : 0;
    Bytes out = {0x65, 0, 0};
    for (std::size_t i = rest; i < file.size(); ++i)
        out.push_back(file[i]);
    const std::uint16_t word = format::integrity_word(out);
    out[1] = static_cast<std::uint8_t>(word >> 8);
    out[2] = static_cast<std::uint8_t>(word);
    return out;
}

TEST_F(DamageProperty, OneDamagedByteIsRefusedBeforeAnyTckPulse) {
    format::test::ProgramGenerator generator(2026);
    std::mt19937 rng(7);
    unsigned checked = 0;
    for (int f = 0; f < 150; ++f) {
        const Bytes good = sealed_copy(generator.file());
        ASSERT_GT(good.size(), 11u);
        // Every byte of a short file, a sample of a long one's.
        const std::size_t step = good.size() < 64 ? 1 : good.size() / 48;
        for (std::size_t at = 3; at < good.size(); at += step) {
            Bytes bad = good;
            bad[at] = static_cast<std::uint8_t>(bad[at] ^ (1 + rng() % 255));
            const std::string path = write_temp(bad, "damaged.zok");
            const std::uint64_t before = board().counters().tck_cycles;
            StdoutCapture out;
            EXPECT_EQ(run_program_file(path.c_str()), RESULT_CRC_ERROR)
                << "file " << f << " byte " << at;
            EXPECT_EQ(board().counters().tck_cycles, before) << "file " << f << " byte " << at;
            EXPECT_EQ(out.text().rfind("Expected CRC:   0x", 0), 0u);
            ++checked;
        }
    }
    EXPECT_GT(checked, 3000u);  // the property was tried widely, not vacuously
}

}  // namespace
}  // namespace zok::test

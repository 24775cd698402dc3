// SPDX-License-Identifier: Apache-2.0
// The hardware platform refuses every machine but the board before it
// touches a port.
#include "board/geode_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "board/machine.h"

namespace zok::test {
namespace {

CpuIdentity identity(const char* vendor, unsigned family, unsigned model) {
    CpuIdentity cpu{};
    std::snprintf(cpu.vendor, sizeof cpu.vendor, "%s", vendor);
    cpu.family = family;
    cpu.model = model;
    return cpu;
}

TEST(GeodeCheck, OnlyTheGeodeLxIsAccepted) {
    EXPECT_EQ(geode_refusal(identity("AuthenticAMD", 5, 10)), nullptr);
    for (const CpuIdentity& other :
         {identity("AuthenticAMD", 5, 9), identity("AuthenticAMD", 6, 10),
          identity("SomeOtherCpu", 5, 10), identity("", 0, 0)}) {
        const char* reason = geode_refusal(other);
        ASSERT_NE(reason, nullptr);
        EXPECT_NE(std::strstr(reason, "Geode LX"), nullptr);
    }
}

TEST(GeodeCheck, ThisMachineIsRefused) {
    // The test machines are not the board; if one ever is, this tells.
    EXPECT_NE(geode_refusal(read_cpu_identity()), nullptr);
}

TEST(GeodeCheck, MissingMsrDeviceIsRefused) {
    const char* reason = nullptr;
    EXPECT_LT(open_msr_device("/nonexistent/cpu/0/msr", &reason), 0);
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(std::strstr(reason, "MSR device"), nullptr);
}

}  // namespace
}  // namespace zok::test

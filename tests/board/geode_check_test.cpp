// SPDX-License-Identifier: Apache-2.0
// The hardware platform refuses every machine but the board before it
// touches a port; and the real machine's means that are safe to use here.
#include "board/geode_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "board/machine.h"
#include "support/temp_dir.h"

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

// A file that is no GPIO character device answers neither request (nor
// the line request's older form, tried next) and is reported, not taken
// for a chip.
TEST(RealMachine, GpioRequestsOnAnOrdinaryFileFail) {
    const TempDir dir;
    const std::string path = dir.write("gpiochip0", "not a device");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    GpioChipInfo chip{};
    EXPECT_EQ(read_gpio_chip_info(fd, &chip), ENOTTY);
    GpioLineInfo line{};
    EXPECT_EQ(read_gpio_line_info(fd, 6, &line), ENOTTY);
    close_gpio_chip(fd);
}

void count_signal(int) {}

// In a child: the caught signals get the handler with the others blocked
// while it runs; one the process was started with ignored stays ignored.
TEST(RealMachine, CatchSignalsKeepsAnIgnoredSignalIgnored) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGHUP, SIG_IGN);
        const int signals[] = {SIGHUP, SIGINT, SIGTERM};
        if (catch_signals(signals, 3, count_signal) != 0) _exit(10);
        struct sigaction hup {};
        struct sigaction intr {};
        struct sigaction term {};
        ::sigaction(SIGHUP, nullptr, &hup);
        ::sigaction(SIGINT, nullptr, &intr);
        ::sigaction(SIGTERM, nullptr, &term);
        if (hup.sa_handler != SIG_IGN) _exit(11);
        if (intr.sa_handler != count_signal || term.sa_handler != count_signal) _exit(12);
        if (sigismember(&intr.sa_mask, SIGTERM) != 1 || sigismember(&term.sa_mask, SIGHUP) != 1)
            _exit(13);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zok::test

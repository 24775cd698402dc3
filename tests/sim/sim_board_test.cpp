// SPDX-License-Identifier: Apache-2.0
// The simulated board below the primitives: MSRs, time, the GPIO block and
// what its lines show the chain.
#include "sim/sim_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/chain/chain.h"
#include "sim/vcd.h"
#include "support/output_digest.h"
#include "support/trace_decoder.h"

namespace zok::test {
namespace {

using sim::SimBoard;

// Records the edges the board gives the chain; TDO answers a fixed level.
struct RecordingTarget : sim::JtagTarget {
    std::vector<Edge> rises;
    int falls = 0;
    bool tdo_level = true;
    void rising_edge(bool tms, bool tdi) override { rises.push_back(Edge{tms, tdi}); }
    void falling_edge() override { ++falls; }
    bool tdo(bool) const override { return tdo_level; }
};

constexpr std::uint16_t BASE = 0x6100;
constexpr std::uint16_t LOW = BASE;          // GPIO 0-15
constexpr std::uint16_t HIGH = BASE + 0x80;  // GPIO 16-31

std::uint32_t set(unsigned bit) {
    return 1u << bit;
}
std::uint32_t clear(unsigned bit) {
    return 1u << (bit + 16);
}

TEST(SimBoardMsr, RegistersAndTheirDefaults) {
    SimBoard board;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    board.msr_read(0x5140000C, &low, &high);
    EXPECT_EQ(high, 0x0000F001u);
    EXPECT_EQ(low, 0x00006100u);
    board.msr_read(0x4C000014, &low, &high);
    EXPECT_EQ(high, 0x0000001Cu);
    EXPECT_EQ(low, 0u);
    board.msr_read(0x51400015, &low, &high);
    EXPECT_EQ(high | low, 0u);
    board.msr_write(0x12345678, 0xAABBCCDD, 0x11223344);
    board.msr_read(0x12345678, &low, &high);
    EXPECT_EQ(high, 0x11223344u);
    EXPECT_EQ(low, 0xAABBCCDDu);
    board.msr_write(0x5140000C, 0x7000, 0);
    board.msr_read(0x5140000C, &low, nullptr);
    EXPECT_EQ(low, 0x7000u);

    sim::BoardConfig config;
    config.gpio_base = 0x9000;
    config.pll_field = 4;
    SimBoard other(config);
    other.msr_read(0x5140000C, &low, nullptr);
    EXPECT_EQ(low, 0x9000u);
    other.msr_read(0x4C000014, nullptr, &high);
    EXPECT_EQ(high, 0x8u);
}

TEST(SimBoardTime, EveryCallPaysItsCostBeforeItActs) {
    sim::BoardConfig config;
    config.port_cycles = 7;
    config.msr_cycles = 50;
    SimBoard board(config);
    std::uint32_t low = 0;
    board.msr_read(0x1910, &low, nullptr);
    EXPECT_EQ(low, 50u);  // the read sees its own cost
    board.port_out32(LOW, 0);
    board.port_in32(0x0080);  // outside the block: still costs
    board.msr_write(0x1910, 5, 0);
    EXPECT_EQ(board.cycle_counter(), 5u);  // the write sets the counter after its cost
    board.msr_read(0x1910, &low, nullptr);
    EXPECT_EQ(low, 55u);
    EXPECT_EQ(board.counters().cycles_spent, 50u + 7 + 7 + 50 + 50);
    EXPECT_EQ(board.counters().port_accesses, 2u);
    EXPECT_EQ(board.counters().msr_accesses, 3u);
    EXPECT_DOUBLE_EQ(board.target_time_ms(), 164.0 / 500000.0);
}

TEST(SimBoardGpio, SetClearConventionAndReadBack) {
    SimBoard board;
    board.port_out32(LOW + 0x18, set(3) | set(4));                        // PU_EN pins 3 and 4
    board.port_out32(LOW + 0x18, set(5) | clear(3) | set(3) | clear(9));  // clear wins
    EXPECT_EQ(board.port_in32(LOW + 0x18), 0xFFCF0030u);  // bits low, complement high
    board.port_out32(LOW + 0x30, 0xFFFF);                 // READ_BACK ignores writes
    EXPECT_EQ(board.port_in32(LOW + 0x30), 0xFFFF0000u);  // no input enabled: all 0
    EXPECT_EQ(board.port_in32(LOW + 0x50), 0xFFFFFFFFu);  // no register there
    EXPECT_EQ(board.port_in32(LOW + 0x02), 0xFFFFFFFFu);
    EXPECT_EQ(board.port_in32(0x0100), 0xFFFFFFFFu);  // outside the block
}

TEST(SimBoardGpio, LockHoldsEveryOtherRegisterOfThePin) {
    SimBoard board;
    board.port_out32(LOW + 0x00, set(6));
    board.port_out32(LOW + 0x3C, set(6));  // lock TCK
    board.port_out32(LOW + 0x00, clear(6) | set(7));
    EXPECT_EQ(board.port_in32(LOW + 0x00) & 0xFFFF, set(6) | set(7));
    board.port_out32(LOW + 0x3C, clear(6));  // LOCK_EN itself still takes writes
    board.port_out32(LOW + 0x00, clear(6));
    EXPECT_EQ(board.port_in32(LOW + 0x00) & 0xFFFF, set(7));
}

TEST(SimBoardGpio, LinesFollowEnableAuxAndInvert) {
    RecordingTarget chain;
    SimBoard board(sim::BoardConfig{}, &chain);
    const sim::GpioBlock& gpio = board.gpio();
    // Undriven: TCK low, TMS and TDI pulled high.
    EXPECT_FALSE(gpio.tck_line());
    EXPECT_TRUE(gpio.tms_line());
    EXPECT_TRUE(gpio.tdi_line());
    board.port_out32(LOW + 0x04, set(5));  // TMS output, value 0
    EXPECT_FALSE(gpio.tms_line());
    board.port_out32(LOW + 0x0C, set(5));  // inverted
    EXPECT_TRUE(gpio.tms_line());
    board.port_out32(LOW + 0x10, set(5));  // AUX1 takes the pin: undriven again
    EXPECT_TRUE(gpio.tms_line());
    board.port_out32(LOW + 0x10, clear(5));
    board.port_out32(LOW + 0x14, set(5));
    EXPECT_TRUE(gpio.tms_line());
    board.port_out32(HIGH + 0x04, set(11));  // TDI output, value 0
    EXPECT_FALSE(gpio.tdi_line());
    board.port_out32(HIGH + 0x00, set(11));
    EXPECT_TRUE(gpio.tdi_line());
}

TEST(SimBoardGpio, ReadBackShowsTdoThroughInputEnableAndInvert) {
    RecordingTarget chain;
    SimBoard board(sim::BoardConfig{}, &chain);
    const std::uint16_t rb = HIGH + 0x30;
    EXPECT_EQ(board.port_in32(rb) & set(9), 0u);  // input not enabled
    board.port_out32(HIGH + 0x20, set(9));
    EXPECT_EQ(board.port_in32(rb) & set(9), set(9));
    chain.tdo_level = false;
    EXPECT_EQ(board.port_in32(rb), 0xFFFF0000u);
    board.port_out32(HIGH + 0x24, set(9));  // input invert
    EXPECT_EQ(board.port_in32(rb), 0xFDFF0200u);
    // A pin with input enabled and a pull-up reads high when undriven.
    board.port_out32(HIGH + 0x20, set(2));
    board.port_out32(HIGH + 0x18, set(2));
    EXPECT_EQ(board.port_in32(rb) & set(2), set(2));
}

TEST(SimBoardGpio, TckEdgesCarryTheLevelsOfTheMoment) {
    RecordingTarget chain;
    SimBoard board(sim::BoardConfig{}, &chain);
    board.port_out32(LOW + 0x04, set(6) | set(5));  // TCK and TMS outputs, low
    board.port_out32(HIGH + 0x04, set(11));         // TDI output, low
    board.port_out32(HIGH + 0x00, set(11));         // TDI high
    board.port_out32(LOW + 0x00, set(6) | set(5));  // TCK rises with TMS in one write
    board.port_out32(LOW + 0x00, set(6));           // no change: no edge
    board.port_out32(LOW + 0x00, clear(6));
    board.port_out32(LOW + 0x00, clear(5) | set(6));
    ASSERT_EQ(chain.rises.size(), 2u);
    EXPECT_TRUE(chain.rises[0].tms);
    EXPECT_TRUE(chain.rises[0].tdi);
    EXPECT_FALSE(chain.rises[1].tms);
    EXPECT_EQ(chain.falls, 1);
    EXPECT_EQ(board.counters().tck_cycles, 2u);
    // Releasing TCK's output lets the line fall to its undriven low level.
    board.port_out32(LOW + 0x04, clear(6));
    EXPECT_EQ(chain.falls, 2);
}

// A write the same as the one before changes nothing, unless the GPIO block
// moved in between: then the same port is another register.
TEST(SimBoardGpio, SameWriteAfterTheBlockMovedTakesEffect) {
    RecordingTarget chain;
    SimBoard board(sim::BoardConfig{}, &chain);
    board.port_out32(LOW + 0x04, set(6));  // TCK output, low
    board.port_out32(LOW + 0x04, set(6));
    EXPECT_TRUE(chain.rises.empty());
    board.msr_write(0x5140000C, BASE + 0x04, 0x0000F001);  // now LOW + 0x04 is OUT_VAL
    board.port_out32(LOW + 0x04, set(6));
    EXPECT_EQ(chain.rises.size(), 1u);
    EXPECT_EQ(board.counters().port_accesses, 3u);
}

TEST(SimBoardGpio, EmptyChainWiresTdiToTdo) {
    SimBoard board;
    board.port_out32(HIGH + 0x20, set(9));
    board.port_out32(HIGH + 0x04, set(11));
    EXPECT_EQ(board.port_in32(HIGH + 0x30) & set(9), 0u);
    board.port_out32(HIGH + 0x00, set(11));
    EXPECT_EQ(board.port_in32(HIGH + 0x30) & set(9), set(9));
}

TEST(SimBoardTrace, OneLinePerCallInUpperCaseHex) {
    SimBoard board;
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    board.set_trace(out);
    std::uint32_t low = 0;
    board.msr_read(0x5140000C, &low, nullptr);
    board.port_out32(0x6100, 0x00400000);
    board.port_in32(0x61B0);
    board.msr_write(0x1910, 0, 0);
    board.set_trace(nullptr);
    std::fclose(out);
    EXPECT_EQ(std::string(data, size),
              "MR 5140000C 0000F00100006100\n"
              "PO 6100 00400000\n"
              "PI 61B0 FFFF0000\n"
              "MW 00001910 0000000000000000\n");
    std::free(data);
}

// The board's fast paths (no trace, no waveform) against its general one,
// and both against what they gave before: a long run of accesses of every
// kind, random but fixed by a seed, on the default chain. Pin drives with
// repeats and edges in any TAP state, writes of every register (locks,
// inversion, AUX selects, pull-ups) and of no register, reads of each,
// ports outside the block, the block moved by its MSR, cycle counter
// reads. Every run, traced, untraced, traced now and then or with a
// waveform, must read the same values and end with the same counts and
// chain; the trace and the waveform are pinned by their digests.
class AccessCorpus {
  public:
    enum class Mode { Plain, Traced, TracedNowAndThen, Waveform };
    struct Outcome {
        std::uint64_t reads = 0xCBF29CE484222325u;  // FNV-1a of every value read
        sim::BoardCounters counters;
        std::string chain;  // TAP state and every register of every device
        std::string trace;
        std::string vcd;
    };

    static Outcome run(Mode mode) {
        const auto& config = sim::default_chain_config();
        sim::Chain chain(config);
        SimBoard board(config.board, &chain);
        Outcome o;
        Stream trace;
        Stream vcd_out;
        std::unique_ptr<sim::VcdWriter> vcd;
        if (mode == Mode::Traced) board.set_trace(trace.file);
        if (mode == Mode::Waveform) {
            vcd = std::make_unique<sim::VcdWriter>(vcd_out.file, chain, "1 ns", "test");
            board.set_vcd(vcd.get());
        }
        std::uint32_t x = 0x2545F491u;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        auto fold = [&o](std::uint64_t v) {
            for (int k = 0; k < 8; ++k) {
                o.reads ^= (v >> (8 * k)) & 0xFF;
                o.reads *= 0x100000001B3u;
            }
        };
        std::uint16_t base = BASE;
        // TCK, TMS and TDI outputs, TDO an input, as the player sets them.
        board.port_out32(base + 0x04, set(6) | set(5));
        board.port_out32(base + 0x84, set(11));
        board.port_out32(base + 0xA0, set(9));
        std::uint16_t last_port = base;
        std::uint32_t last_value = 0;
        constexpr unsigned kRegisters[] = {0x00, 0x04, 0x08, 0x0C, 0x10, 0x14, 0x18,
                                           0x1C, 0x20, 0x24, 0x28, 0x2C, 0x30, 0x34,
                                           0x38, 0x3C, 0x40, 0x44, 0x48, 0x4C};
        auto pin_pattern = [&next](unsigned pin) {
            return (next() & 1) != 0 ? set(pin) : clear(pin);
        };
        for (int step = 0; step < 200000; ++step) {
            if (mode == Mode::TracedNowAndThen && step % 1000 == 0)
                board.set_trace(step % 2000 == 0 ? trace.file : nullptr);
            const unsigned r = next() % 1000;
            std::uint16_t port = 0;
            std::uint32_t value = 0;
            if (r < 400) {  // TCK and TMS, now and then another pin of the bank
                port = base;
                value = pin_pattern(6) | ((next() & 3) == 0 ? pin_pattern(5) : 0) |
                        ((next() & 15) == 0 ? pin_pattern(next() % 16) : 0);
            } else if (r < 500) {  // TDI, now and then TDO's pin or another
                port = static_cast<std::uint16_t>(base + 0x80);
                value = pin_pattern(11) | ((next() & 15) == 0 ? pin_pattern(next() % 16) : 0);
            } else if (r < 580) {  // the write before, again
                port = last_port;
                value = last_value;
            } else if (r < 660) {  // any register of either bank, a few pins
                port = static_cast<std::uint16_t>(
                    unsigned{base} + ((next() & 1) != 0 ? 0x80u : 0u) + kRegisters[next() % 20]);
                if ((port & 0x7F) == 0x3C && (next() & 3) != 0) continue;  // locks rarely
                value = pin_pattern(next() % 16) | pin_pattern(next() % 16);
                if ((next() & 7) == 0) value = next();
            } else if (r < 850) {  // reads, mostly of TDO
                const std::uint16_t at = (next() & 3) != 0
                                             ? static_cast<std::uint16_t>(base + 0xB0)
                                             : static_cast<std::uint16_t>(base + (next() & 0xFF));
                fold(board.port_in32(at));
                continue;
            } else if (r < 880) {  // no register, or outside the block
                port =
                    static_cast<std::uint16_t>((next() & 1) != 0 ? base + (next() & 0xFF) : next());
                value = next();
                if ((next() & 1) != 0) {
                    fold(board.port_in32(port));
                    continue;
                }
            } else if (r < 890) {  // the cycle counter
                std::uint32_t low = 0;
                std::uint32_t high = 0;
                board.msr_read(0x1910, &low, &high);
                fold(low | std::uint64_t{high} << 32);
                continue;
            } else if (r < 892) {  // the block moves, and back later
                base = base == BASE ? 0x6200 : BASE;
                board.msr_write(0x5140000C, base, 0x0000F001);
                continue;
            } else if (r < 900) {  // the JTAG pins set up again, unlocked
                for (const unsigned bank : {0x00u, 0x80u}) {
                    const std::uint32_t pins = bank == 0 ? set(6) | set(5) : set(11);
                    for (const unsigned reg : {0x3Cu, 0x10u, 0x14u, 0x0Cu, 0x04u})
                        board.port_out32(static_cast<std::uint16_t>(base + bank + reg),
                                         reg == 0x04 ? pins : pins << 16);
                }
                board.port_out32(static_cast<std::uint16_t>(base + 0xA0), set(9));
                continue;
            } else {  // a pin drive's second write
                port = last_port;
                value = last_value;
            }
            board.port_out32(port, value);
            last_port = port;
            last_value = value;
        }
        board.set_trace(nullptr);
        if (vcd) {
            vcd->finish(board.target_time_ns());
            board.set_vcd(nullptr);
            vcd.reset();
        }
        o.counters = board.counters();
        for (std::size_t d = 0; d < chain.device_count(); ++d) {
            o.chain += std::string(sim::tap_state_name(chain.state(d))) + " " +
                       chain.instruction_name(d) + ";";
            for (const char* name : {"SCRATCH", "IDCODE", "USERCODE"}) {
                if (const auto v = chain.register_value_u64(d, name))
                    o.chain += std::to_string(*v) + ";";
            }
        }
        o.trace = trace.text();
        o.vcd = vcd_out.text();
        return o;
    }

  private:
    struct Stream {
        char* data = nullptr;
        std::size_t size = 0;
        std::FILE* file = open_memstream(&data, &size);
        ~Stream() {
            if (file != nullptr) std::fclose(file);
            std::free(data);
        }
        std::string text() {
            std::fflush(file);
            return std::string(data, size);
        }
    };
};

TEST(SimBoardCorpus, EveryPathGivesWhatTheBoardAlwaysGave) {
    using Mode = AccessCorpus::Mode;
    const AccessCorpus::Outcome plain = AccessCorpus::run(Mode::Plain);
    EXPECT_EQ(plain.reads, 1303213504429167712u);
    EXPECT_EQ(plain.counters.tck_cycles, 18605u);
    EXPECT_EQ(plain.counters.port_accesses, 212789u);
    EXPECT_EQ(plain.counters.msr_accesses, 2502u);
    EXPECT_EQ(plain.counters.cycles_spent, 23780900u);
    EXPECT_EQ(plain.chain,
              "Pause-DR IDCODE;9223372036854775808;439041101;4294967295;"
              "Pause-DR IDCODE;209911808;725372255;12648430;"
              "Pause-DR IDCODE;14499;1011703407;4294967295;");
    struct Case {
        Mode mode;
        const char* trace;  // digests; "" where the run writes none
        const char* vcd;
    };
    const Case cases[] = {
        {Mode::Traced, "3689971:3e746b1a4de89ce0", ""},
        {Mode::TracedNowAndThen, "1847173:47ee009374c301b2", ""},
        {Mode::Waveform, "0:cbf29ce484222325", "869367:03de6e7b13b70699"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        const AccessCorpus::Outcome o = AccessCorpus::run(c.mode);
        EXPECT_EQ(o.reads, plain.reads);
        EXPECT_EQ(o.counters.tck_cycles, plain.counters.tck_cycles);
        EXPECT_EQ(o.counters.port_accesses, plain.counters.port_accesses);
        EXPECT_EQ(o.counters.msr_accesses, plain.counters.msr_accesses);
        EXPECT_EQ(o.counters.cycles_spent, plain.counters.cycles_spent);
        EXPECT_EQ(o.chain, plain.chain);
        EXPECT_EQ(digest(o.trace), c.trace);
        EXPECT_EQ(c.mode == Mode::Waveform ? digest(o.vcd) : "", c.vcd);
    }
}

}  // namespace
}  // namespace zok::test

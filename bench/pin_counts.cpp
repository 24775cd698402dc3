// SPDX-License-Identifier: Apache-2.0
// Port accesses of the two pin protocols, counted on the simulated board
// (not timed): per compared bit, shifted bit, read-modify-write bit and
// TMS walk clock, the standard protocol beside --fast-pins. Each figure is
// the difference between a file with 2N of a thing and one with N, so the
// TAP resets, walks and pin set-up around them drop out. The board has an
// empty chain (TDI wired to TDO), so every compare can pass: the bit read
// is the TDI bit driven before it.
// Exit code 3 when a lean figure misses its target.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_files.h"
#include "board/gpio.h"
#include "core/engine_state.h"
#include "progfile/program_file.h"
#include "sim/sim_board.h"

namespace zok::bench {
namespace {

using test::append;
using test::number;

constexpr std::uint8_t UNCOMPRESSED = 0xF2, ENDDR = 0x02, STATE = 0x10, SDR = 0x12, TDI = 0x13,
                       TDO = 0x14, SCANSIZE = 0x19, RMASK = 0x62, ENDDATA = 0x70, ENDFILE = 0x7F;
constexpr std::uint8_t RESET = 0, IDLE = 1, DRPAUSE = 3;

constexpr unsigned BITS = 4096;
constexpr unsigned WALKS = 256;

enum class Data { RANDOM, ZEROS };

// One data register scan of `bits` bits: TDI, and where asked TDO (the
// TDI string one bit later: what the empty chain gives back) or RMASK.
Bytes scan(unsigned bits, Data data, std::uint8_t expected_or_rmask) {
    const std::size_t bytes = (bits + 7) / 8;
    Bytes tdi = data == Data::RANDOM ? varied_bytes(bytes, 2027) : Bytes(bytes, 0x00);
    Bytes body = {SDR};
    append(body, number(bits));
    body.push_back(TDI);
    append(body, tdi);
    if (expected_or_rmask == TDO) {
        // Bit i reads TDI bit i - 1; bit 0 reads the low level the walk left.
        Bytes tdo(bytes, 0x00);
        for (unsigned i = 1; i < bits; ++i) {
            const unsigned b = (tdi[(i - 1) / 8] >> (7 - (i - 1) % 8)) & 1u;
            tdo[i / 8] = static_cast<std::uint8_t>(tdo[i / 8] | b << (7 - i % 8));
        }
        body.push_back(TDO);
        append(body, tdo);
    } else if (expected_or_rmask == RMASK) {
        body.push_back(RMASK);
        append(body, varied_bytes(bytes, 1989));
    }
    body.push_back(ENDDATA);
    return body;
}

Bytes prologue(unsigned scansize) {
    Bytes body = {UNCOMPRESSED, ENDDR, IDLE, SCANSIZE};
    append(body, number(scansize));
    return body;
}

// Port accesses of one run of the file on a fresh board; -1 when it fails.
double accesses(const Bytes& body, bool fast) {
    static unsigned files = 0;
    Bytes whole = body;
    whole.push_back(ENDFILE);
    const std::string path =
        write_program_file("counts-" + std::to_string(files++) + ".zok", test::sealed_file(whole));
    sim::SimBoard board;
    sim::install_board(&board);
    engine_reset();
    fast_pins = fast;
    board_init();
    const bool passed = !path.empty() && run_program_file(path.c_str()) == RESULT_PASS;
    fast_pins = false;
    sim::install_board(nullptr);
    return passed ? static_cast<double>(board.counters().port_accesses) : -1.0;
}

// Accesses per unit of a thing: `make(n)` is a body with n of it.
template <typename Make>
double per_unit(Make make, unsigned n, unsigned units_per_n, bool fast) {
    const double once = accesses(make(n), fast);
    const double twice = accesses(make(2 * n), fast);
    if (once < 0 || twice < 0) return -1.0;
    return (twice - once) / (static_cast<double>(n) * units_per_n);
}

}  // namespace
}  // namespace zok::bench

int main() {
    using namespace zok::bench;
    const auto scans = [](Data data, std::uint8_t kind) {
        // n bits in one scan.
        return [data, kind](unsigned n) {
            Bytes body = prologue(n);
            append(body, scan(n, data, kind));
            return body;
        };
    };
    const auto walks = [](std::uint8_t from, std::uint8_t to) {
        return [from, to](unsigned n) {
            Bytes body = prologue(8);
            body.insert(body.end(), {STATE, from});
            for (unsigned k = 0; k < n; ++k) {
                if (to != from) body.insert(body.end(), {STATE, to});
                body.insert(body.end(), {STATE, from});
            }
            return body;
        };
    };
    struct Case {
        const char* label;
        std::function<Bytes(unsigned)> make;
        unsigned n;
        unsigned units;
        double target;
    };
    const Case cases[] = {
        {"port accesses per compared bit, random TDI", scans(Data::RANDOM, TDO), BITS, 1, 4.0},
        {"port accesses per compared bit, TDI all zeros", scans(Data::ZEROS, TDO), BITS, 1, 0},
        {"port accesses per shifted bit, random TDI", scans(Data::RANDOM, 0), BITS, 1, 3.0},
        {"port accesses per read-modify-write bit (capture and write-back)",
         scans(Data::RANDOM, RMASK), BITS, 1, 0},
        // Six TMS-high clocks each: 8n + 4 against at most 2n + 2.
        {"port accesses per walk Test-Logic-Reset to itself (6 clocks)",
         walks(zok::RESET, zok::RESET), WALKS, 1, 14.0},
        // Four clocks there, three back: 2 x 4 + 2 and 2 x 3 + 2 at most.
        {"port accesses per TMS walk clock, Run-Test/Idle to Pause-DR and back",
         walks(zok::IDLE, zok::DRPAUSE), WALKS, 7, 18.0 / 7},
    };
    std::printf("zok_pin_counts: port accesses of the standard pin protocol and of --fast-pins\n");
    std::printf("(counted on the simulated board, empty chain; not times)\n\n");
    std::printf("| figure | measured (standard, --fast-pins) | target (--fast-pins) | met |\n");
    std::printf("|---|---|---|---|\n");
    int missed = 0;
    for (const Case& c : cases) {
        const double standard = per_unit(c.make, c.n, c.units, false);
        const double fast = per_unit(c.make, c.n, c.units, true);
        const bool failed = standard < 0 || fast < 0;
        const bool met = !failed && (c.target == 0 || fast <= c.target + 1e-9);
        if (!met) missed = 3;
        char target[32] = "";
        if (c.target != 0) std::snprintf(target, sizeof target, "at most %.2f", c.target);
        if (failed) {
            std::printf("| %s | a run did not pass | %s | MISSED |\n", c.label, target);
            continue;
        }
        std::printf("| %s | %.2f, %.2f (%.2f times fewer) | %s | %s |\n", c.label, standard, fast,
                    standard / fast, target, c.target == 0 ? "" : (met ? "yes" : "MISSED"));
    }
    return missed;
}

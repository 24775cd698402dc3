// SPDX-License-Identifier: Apache-2.0
// zok-sim --fast-pins against the standard pin protocol, at the chain: for
// the examples, the design-tool SVF files, a chain of real BSDL files and a
// generated corpus of every scan kind, the same standard output, exit
// code, scan log and, at every rising TCK edge, the same TMS, TDI and TDO
// levels and TAP state of every device. Every port trace of the lean
// protocol is read against its rules by a checker of this test's own, and
// every TCK level of its waveform against the rate the file asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "zokasm/assembler.h"

namespace zok::test {
namespace {

namespace fs = std::filesystem;

// The default board: GPIO block at 0x6100, 500 MHz, 100 cycles a port access.
constexpr std::uint16_t GPIO_BASE = 0x6100;
constexpr std::uint64_t PORT_NS = 200;
constexpr unsigned BOARD_INIT_WRITES = 124;

// GPIO bits of the lines: TCK 6 and TMS 5 in the low bank, TDI 27 (bit 11)
// and TDO 25 (bit 9) in the high bank.
constexpr std::uint32_t TCK_BIT = 1u << 6;
constexpr std::uint32_t TMS_BIT = 1u << 5;
constexpr std::uint32_t TDI_BIT = 1u << 11;
constexpr std::uint32_t TDO_BIT = 1u << 9;

// ---------------------------------------------------------------------------
// The waveform at the chain.

struct Waveform {
    // One entry a rising TCK edge: TMS, TDI and TDO after the edge's time
    // step, then each device's TAP state.
    std::vector<std::string> edges;
    // The shortest TCK level after the first edge, in ns.
    std::uint64_t shortest_level = ~std::uint64_t{0};
    std::string error;
};

// Signals by identifier: the one-character codes (all of the board's and
// the first devices') by table, longer ones by map.
class SignalIds {
  public:
    SignalIds() { std::fill(std::begin(short_), std::end(short_), -1); }
    void add(const std::string& id, int code) {
        if (id.size() == 1) {
            short_[static_cast<unsigned char>(id[0])] = code;
        } else {
            long_[id] = code;
        }
    }
    // -1 when `id` names no signal of interest.
    int find(const char* id, std::size_t size) const {
        if (size == 1) return short_[static_cast<unsigned char>(id[0])];
        const auto it = long_.find(std::string(id, size));
        return it == long_.end() ? -1 : it->second;
    }

  private:
    int short_[256];
    std::map<std::string, int> long_;
};

// Codes: 0 TCK, 1 TMS, 2 TDI, 3 TDO, 100 + n the state of device n.
constexpr int STATE_CODE = 100;

Waveform read_vcd(const std::string& path) {
    Waveform w;
    std::ifstream in(path);
    if (!in) {
        w.error = "cannot read " + path;
        return w;
    }
    SignalIds ids;
    std::vector<std::string> state_now;
    bool level[4] = {};
    bool rose = false;
    std::uint64_t time = 0;
    std::uint64_t tck_changed_at = 0;
    bool tck_seen = false;
    const auto close_step = [&] {
        if (!rose) return;
        rose = false;
        std::string e;
        for (int line = 1; line < 4; ++line)
            e.push_back(level[line] ? '1' : '0');
        for (const std::string& s : state_now)
            e.append(" ").append(s);
        w.edges.push_back(e);
    };
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line.rfind("$var ", 0) == 0) {
            std::istringstream words(line);
            std::string var, kind, size, id, name;
            words >> var >> kind >> size >> id >> name;
            if (kind == "wire") {
                const char* names[] = {"TCK", "TMS", "TDI", "TDO"};
                for (int i = 0; i < 4; ++i) {
                    if (name == names[i]) ids.add(id, i);
                }
            } else {
                ids.add(id, STATE_CODE + static_cast<int>(state_now.size()));
                state_now.emplace_back();
            }
            continue;
        }
        if (line[0] == '$') continue;
        if (line[0] == '#') {
            close_step();
            time = std::stoull(line.substr(1));
            continue;
        }
        if (line[0] == 's') {
            const std::size_t space = line.rfind(' ');
            const int code = ids.find(line.data() + space + 1, line.size() - space - 1);
            if (code >= STATE_CODE)
                state_now[static_cast<std::size_t>(code - STATE_CODE)].assign(line, 1, space - 1);
            continue;
        }
        const int wire = ids.find(line.data() + 1, line.size() - 1);
        if (wire < 0 || wire >= STATE_CODE) continue;
        const bool now = line[0] == '1';
        if (wire == 0 && now != level[0]) {
            if (tck_seen) w.shortest_level = std::min(w.shortest_level, time - tck_changed_at);
            tck_seen = tck_seen || now;
            tck_changed_at = time;
            if (now) rose = true;
        }
        level[wire] = now;
    }
    close_step();
    return w;
}

// ---------------------------------------------------------------------------
// The lean protocol's rules, read from its port trace.

struct RuleCheck {
    std::vector<std::string> faults;  // the first few broken rules, with their trace line
    std::uint64_t writes = 0;         // port accesses after the pin set-up
    std::uint64_t reads = 0;
    std::uint64_t rises = 0;
};

// `digits` upper-case hexadecimal digits of `line` from `at`.
std::uint32_t hex(const std::string& line, std::size_t at, std::size_t digits) {
    std::uint32_t v = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        const char c = line[i];
        v = v << 4 | static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return v;
}

RuleCheck check_rules(const std::string& path) {
    RuleCheck r;
    std::ifstream in(path);
    if (!in) {
        r.faults.push_back("cannot read " + path);
        return r;
    }
    const auto fault = [&r](std::uint64_t number, const std::string& line, const char* rule) {
        if (r.faults.size() < 5)
            r.faults.push_back("line " + std::to_string(number) + " (" + line + "): " + rule);
    };
    std::uint32_t bank[2] = {0, 0};  // output values of the two banks
    std::uint64_t port_writes = 0;
    std::uint64_t number = 0;
    bool read_this_low = false;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.size() != 16 || (line.rfind("PO ", 0) != 0 && line.rfind("PI ", 0) != 0))
            continue;  // the MSR lines of the waits
        const auto port = static_cast<std::uint16_t>(hex(line, 3, 4));
        const std::uint32_t value = hex(line, 8, 8);
        const bool set_up = port_writes < BOARD_INIT_WRITES;
        const bool tck = (bank[0] & TCK_BIT) != 0;
        if (line[1] == 'I') {
            if (set_up) continue;
            ++r.reads;
            if (port != GPIO_BASE + 0xB0) fault(number, line, "a read other than TDO's read-back");
            if (tck) fault(number, line, "TDO read while TCK is high");
            if (read_this_low) fault(number, line, "TDO read twice in one low level of TCK");
            read_this_low = true;
            continue;
        }
        ++port_writes;
        const unsigned b = port == GPIO_BASE ? 0u : port == GPIO_BASE + 0x80 ? 1u : 2u;
        if (b < 2) {
            const std::uint32_t clear = value >> 16;
            const std::uint32_t set = value & 0xFFFFu & ~clear;
            const std::uint32_t before = bank[b];
            bank[b] = (bank[b] | set) & ~clear;
            if (set_up) continue;
            ++r.writes;
            const std::uint32_t changed = before ^ bank[b];
            if ((value & (value >> 16) & 0xFFFFu) != 0)
                fault(number, line, "both halves of one pin in one write");
            const std::uint32_t own = b == 0 ? (TCK_BIT | TMS_BIT) : TDI_BIT;
            if ((value & ~(own | own << 16)) != 0) fault(number, line, "a write names another pin");
            if (changed == 0) fault(number, line, "a write that changes no level");
            const bool rises = b == 0 && (changed & TCK_BIT) != 0 && !tck;
            if (rises) {
                ++r.rises;
                read_this_low = false;
                if (value != TCK_BIT) fault(number, line, "the write that raises TCK does more");
            }
            const bool data = (b == 0 && (changed & TMS_BIT) != 0) || (b == 1 && changed != 0);
            if (data && (bank[0] & TCK_BIT) != 0)
                fault(number, line, "TMS or TDI changes while TCK is high");
        } else if (!set_up) {
            ++r.writes;
            fault(number, line, "a write to a register other than an output value");
        }
    }
    if (port_writes < BOARD_INIT_WRITES) r.faults.push_back("the pin set-up is not all there");
    return r;
}

// ---------------------------------------------------------------------------
// Both protocols on the same program files, in one run.

struct Run {
    ProcessResult process;
    std::string scan_log;
    Waveform waveform;
};

Run play(const TempDir& dir, const std::string& chain, const std::vector<std::string>& programs,
         bool fast) {
    const std::string tag = fast ? "fast" : "standard";
    const std::string log = dir / (tag + ".log");
    const std::string vcd = dir / (tag + ".vcd");
    std::vector<std::string> args = {"--scan-log", log, "--vcd", vcd};
    if (fast) args.insert(args.end(), {"--fast-pins", "--trace", dir / "fast.trace"});
    if (!chain.empty()) args.insert(args.end(), {"--chain", chain});
    args.insert(args.end(), programs.begin(), programs.end());
    Run run;
    run.process = run_zok_sim(args);
    run.scan_log = read_file(log);
    run.waveform = read_vcd(vcd);
    return run;
}

// Edge for edge; the first edge that differs is shown.
void expect_same_edges(const Waveform& fast, const Waveform& standard) {
    ASSERT_TRUE(standard.error.empty()) << standard.error;
    ASSERT_TRUE(fast.error.empty()) << fast.error;
    EXPECT_EQ(fast.edges.size(), standard.edges.size()) << "rising TCK edges";
    for (std::size_t i = 0; i < std::min(fast.edges.size(), standard.edges.size()); ++i) {
        if (fast.edges[i] == standard.edges[i]) continue;
        ADD_FAILURE() << "rising edge " << i
                      << " (TMS TDI TDO, then each TAP state):\n  fast:     " << fast.edges[i]
                      << "\n  standard: " << standard.edges[i];
        return;
    }
}

// `max_khz`: the fastest rate the file runs at (1000 before any FREQUENCY).
// The standard run's result.
ProcessResult expect_equal_at_the_chain(const std::vector<std::string>& programs,
                                        const std::string& chain, unsigned max_khz) {
    const TempDir dir;
    const Run standard = play(dir, chain, programs, false);
    const Run fast = play(dir, chain, programs, true);
    EXPECT_EQ(fast.process.out, standard.process.out);
    EXPECT_EQ(fast.process.exit_code, standard.process.exit_code) << fast.process.err;
    EXPECT_EQ(fast.process.err, standard.process.err);
    EXPECT_FALSE(standard.scan_log.empty());
    EXPECT_TRUE(fast.scan_log == standard.scan_log) << "the scan logs differ";
    expect_same_edges(fast.waveform, standard.waveform);

    const RuleCheck rules = check_rules(dir / "fast.trace");
    for (const std::string& f : rules.faults)
        ADD_FAILURE() << f;
    EXPECT_EQ(rules.rises, fast.waveform.edges.size());
    if (!fast.waveform.edges.empty()) {
        // A level lasts half the period asked, and at least one port access;
        // the waveform's nanoseconds are whole, so one may be lost.
        const std::uint64_t half_ns = (1000000u / max_khz + 1) / 2;
        EXPECT_GE(fast.waveform.shortest_level + 1, std::max(half_ns, PORT_NS));
    }
    return standard.process;
}

TEST(FastPins, RefusedWhereNoPinsAreDriven) {
    const ProcessResult serve = run_zok_sim({"--fast-pins", "--serve", ":0"});
    EXPECT_EQ(serve.exit_code, 2);
    EXPECT_EQ(serve.err, "zok-sim: --serve: --fast-pins has no pins to drive\n");
    const ProcessResult describe = run_zok_sim({"--describe", "--fast-pins"});
    EXPECT_EQ(describe.exit_code, 2);
    EXPECT_EQ(describe.err, "zok-sim: --describe: runs nothing, yet --fast-pins was given\n");
    EXPECT_EQ(serve.out + describe.out, "");
}

// ---------------------------------------------------------------------------
// The examples, the design-tool files, the BSDL chain.

TEST(FastPins, ExamplesEqualAtTheChain) {
    for (const char* name : {"demo.zok", "repeat.zok", "scratch.zok"}) {
        SCOPED_TRACE(name);
        expect_equal_at_the_chain({std::string(ZOK_BUILD_DIR) + "/examples/" + name}, "", 1000);
    }
}

// An SVF file beside the tree (a design tool's, on the chain of its
// device) or in it (on the default chain).
struct SvfCase {
    const char* name;
    const char* svf;    // in the fixtures' folder, or from the source tree's root
    const char* chain;  // in the fixtures' chains/, from the tree's root, or empty: the default
    unsigned max_khz;
    bool fixture;
};

std::string compiled(const TempDir& dir, const std::string& svf) {
    const std::string program = dir / (fs::path(svf).stem().string() + ".zok");
    const ProcessResult r = run_process(SVF2ZOK_PATH, {svf, "-o", program});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return program;
}

class SvfFiles : public ::testing::TestWithParam<SvfCase> {};

TEST_P(SvfFiles, EqualAtTheChain) {
    const SvfCase& c = GetParam();
    const fs::path fixtures = ZOK_SVF_FIXTURES;
    const fs::path tree = ZOK_SOURCE_DIR;
    if (c.fixture && !fs::exists(fixtures)) GTEST_SKIP() << "no " << fixtures;
    const std::string svf = ((c.fixture ? fixtures : tree) / c.svf).string();
    std::string chain;
    if (*c.chain != '\0') {
        chain = (std::string(c.chain).rfind("tests/", 0) == 0 ? tree / c.chain
                                                              : fixtures / "chains" / c.chain)
                    .string();
    }
    const TempDir dir;
    expect_equal_at_the_chain({compiled(dir, svf)}, chain, c.max_khz);
}

const SvfCase svf_cases[] = {
    {"erasecpld", "cpld-prep_erasecpld.svf", "tests/tools/svf/cpld-prep.toml", 1000, true},
    {"hardware", "cpld-prep_hardware.svf", "tests/tools/svf/cpld-prep.toml", 1000, true},
    {"atf1508", "atmisp-atf1508.svf", "atf1508.toml", 1000, true},
    {"epm240", "quartus20-epm240.svf", "epm240.toml", 1000, true},
    {"idcode_check", "examples/idcode-check.svf", "", 1000, false},
    {"scratch_readback", "examples/scratch-readback.svf", "", 10000, false},
    {"default_chain_scratch", "tests/sim/svf/default-chain-scratch.svf", "", 1000, false},
};

INSTANTIATE_TEST_SUITE_P(FastPins, SvfFiles, ::testing::ValuesIn(svf_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FastPins, BsdlChainEqualAtTheChain) {
    const fs::path fixtures = ZOK_BSDL_FIXTURES;
    if (!fs::exists(fixtures)) GTEST_SKIP() << "no " << fixtures;
    const TempDir dir;
    std::string text;
    for (const char* part : {"atmel_atf1502as_j44.bsd", "st_stm32l431_433_443_lqfp64.bsdl",
                             "xilinx_xc7s50_csga324.bsdl"})
        text.append("[[device]]\nbsdl = \"").append((fixtures / part).string()).append("\"\n");
    const std::string chain = dir.write("board.toml", text);
    expect_equal_at_the_chain(
        {compiled(dir, std::string(ZOK_SOURCE_DIR) + "/tests/sim/svf/bsdl-chain-sample.svf")},
        chain, 1000);
}

// ---------------------------------------------------------------------------
// A generated corpus on the default chain (IRs of 8, 6 and 4 bits): every
// scan kind in random order, with random lengths, data, headers, end states
// and rates. Masks are sparse, so a file mostly runs on past its compares.

class Corpus {
  public:
    explicit Corpus(std::uint32_t seed) : rng_(seed) {}

    // The source, and the fastest rate it asks for in kHz.
    std::string file(unsigned* max_khz) {
        compressed_ = chance(50);
        out_ = "integrity computed\ntag \"____12.1\"\n";
        out_ += compressed_ ? "body compressed\n" : "body uncompressed\n";
        *max_khz = 1000;
        if (chance(60)) {
            const unsigned rates[] = {100000, 250000, 1000000, 4000000};
            const unsigned hz = rates[below(4)];
            out_ += "frequency " + std::to_string(hz) + "\n";
            *max_khz = std::max(*max_khz, hz / 1000);
        }
        const std::size_t ops = 12 + below(20);
        for (std::size_t i = 0; i < ops; ++i)
            op(false);
        out_ += "endfile\n";
        return out_;
    }

  private:
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    bool chance(unsigned percent) { return below(100) < percent; }

    std::string hex(std::size_t bytes, int kind) {
        static const char* digits = "0123456789ABCDEF";
        std::string h;
        for (std::size_t i = 0; i < bytes; ++i) {
            unsigned v = static_cast<unsigned>(below(256));
            if (kind == 1) v = chance(97) ? 0u : 1u << below(8);  // a sparse mask
            if (kind == 2) v = 0;
            if (kind == 3) v = 0xFF;
            if (v == 0x55 && in_repeat_) v = 0x54;  // 0x55 would begin FILE_ESCAPE there
            if (i > 0) h += ' ';
            h += digits[v >> 4];
            h += digits[v & 15];
        }
        return h;
    }
    std::string data(std::size_t bytes, int kind = 0) {
        return (compressed_ ? "auto " : "") + hex(bytes, kind);
    }
    const char* end_state() {
        const char* states[] = {"idle", "irpause", "drpause", "reset"};
        return states[below(4)];
    }

    void scan(bool dr_only) {
        const bool dr = dr_only || chance(65);
        const std::size_t bits = 1 + below(dr ? 160 : 40);
        const std::size_t bytes = (bits + 7) / 8;
        out_ +=
            (dr ? (chance(10) ? "sdr_chained " : "sdr ") : "sir ") + std::to_string(bits) + "\n";
        if (chance(85)) out_ += " tdi " + data(bytes) + "\n";
        const unsigned kind = static_cast<unsigned>(below(10));
        if (dr && kind < 2) {
            // Read-modify-write, with or without a pair table.
            out_ += " rmask " + data(bytes, chance(50) ? 0 : 1) + "\n";
        } else if (kind < 8) {
            out_ += chance(15) ? " tdo_reuse\n" : " tdo " + data(bytes) + "\n";
            // All-zero masks ask for display; no mask compares every bit.
            const unsigned mask = static_cast<unsigned>(below(20));
            if (mask < 17) out_ += " mask " + data(bytes, 1) + "\n";
            if (mask == 17) out_ += " mask " + data(bytes, 2) + "\n";
        }
        out_ += "enddata\n";
    }

    void pattern() {
        const char* kinds[] = {"hir", "tir", "hdr", "tdr"};
        const std::size_t bits = chance(30) ? 0 : 1 + below(12);
        out_ += std::string(kinds[below(4)]) + " " + std::to_string(bits);
        if (bits > 0) out_ += " " + hex((bits + 7) / 8, 0);
        out_ += "\n";
    }

    void op(bool in_body) {
        switch (below(in_body ? 9 : 12)) {
            case 0:
            case 1:
            case 2:
                scan(false);
                break;
            case 3:
                pattern();
                break;
            case 4:
                out_ += std::string(chance(50) ? "enddr " : "endir ") + end_state() + "\n";
                break;
            case 5: {
                const char* states[] = {"reset", "idle",    "irpause",  "drpause",
                                        "idle",  "drpause", "drcapture"};
                out_ += std::string("state ") + states[below(7)] + "\n";
                break;
            }
            case 6:
                out_ += "clocks " + std::to_string(below(40)) + "\n";
                break;
            case 7:
                out_ += chance(50) ? "setflags 2\n" : "clearflags 2\n";  // cascade
                break;
            case 8:
                if (chance(50)) {
                    out_ += "ucodecheck\n";
                    scan(true);
                } else {
                    out_ += "diffpairs";
                    for (std::size_t n = 1 + below(3); n > 0; --n)
                        out_ += " (" + std::to_string(below(40)) + " " + std::to_string(below(40)) +
                                ")";
                    out_ += "\n";
                    scan(true);
                }
                break;
            case 9:
                out_ += "retrymode " + std::string(chance(60) ? "3" : "1") + "\n";
                break;
            case 10:
                if (chance(30)) {
                    // A repeat block: its scans run once a pass.
                    out_ += "blocksize auto\nrepeat " + std::to_string(1 + below(3)) + " {\n";
                    in_repeat_ = true;
                    for (std::size_t n = 1 + below(2); n > 0; --n)
                        scan(false);
                    in_repeat_ = false;
                    out_ += "endblock\n}\n";
                    break;
                }
                out_ += "tryloop " + std::to_string(1 + below(3)) + " {\n";
                for (std::size_t n = 1 + below(3); n > 0; --n)
                    op(true);
                out_ += "endblock\n}\n";
                break;
            default:
                out_ +=
                    "delay " + std::to_string(chance(50) ? 0x8000 + below(2) : below(2500)) + "\n";
                if (chance(40)) out_ += "print \"step\"\n";
                break;
        }
    }

    std::mt19937 rng_;
    bool compressed_ = false;
    bool in_repeat_ = false;
    std::string out_;
};

TEST(FastPins, GeneratedCorpusEqualAtTheChain) {
    const TempDir dir;
    std::string outputs;
    std::set<int> exit_codes;
    std::vector<std::string> passing;
    unsigned passing_khz = 1000;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        unsigned max_khz = 0;
        const std::string source = Corpus(seed).file(&max_khz);
        const format::AsmResult assembled = format::assemble(source);
        ASSERT_FALSE(assembled.error)
            << assembled.error->line << ": " << assembled.error->message << "\n"
            << source;
        const std::string path = dir / ("corpus-" + std::to_string(seed) + ".zok");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(assembled.bytes.data()),
                   static_cast<std::streamsize>(assembled.bytes.size()));
        const ProcessResult r = expect_equal_at_the_chain({path}, "", max_khz);
        if (HasFailure()) {
            ADD_FAILURE() << source;
            return;
        }
        outputs += r.out;
        exit_codes.insert(r.exit_code);
        if (r.exit_code == 0) {
            passing.push_back(path);
            passing_khz = std::max(passing_khz, max_khz);
        }
    }
    // The files that pass, in one run: each begins where the last left the
    // TAP, the lines and the settings.
    SCOPED_TRACE("the passing files in one run");
    ASSERT_GE(passing.size(), 3u);
    EXPECT_EQ(expect_equal_at_the_chain(passing, "", passing_khz).exit_code, 0);
    // The corpus reaches every outcome of a compare, not only its first.
    for (const char* seen : {"Display Data: 0x", "USERCODE verification passed",
                             "USERCODE verification failed", "| PASS! |", "| FAIL! |"})
        EXPECT_NE(outputs.find(seen), std::string::npos) << seen;
    EXPECT_EQ(exit_codes, (std::set<int>{0, 1, 255}));
}

}  // namespace
}  // namespace zok::test

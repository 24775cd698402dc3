// SPDX-License-Identifier: Apache-2.0
#include "svf_reference.h"

#include <cctype>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace svf_reference {

namespace {

using zok::sim::Bits;
using zok::sim::Chain;
using S = zok::sim::TapState;

// Plays SVF text on a simulated JTAG chain and reports whether its TDO compares held. statements()
// cuts the text into upper-cased word lists, and run() hands them in order to Player::statement,
// which dispatches on the first word. Each TCK goes through Player::clock, which moves the chain
// and at_ together, so the TMS paths can be looked up from at_ alone. End states, headers, masks
// and the frequency stay in the Player from one statement to the next. finish() comes last, since
// it walks to reset and collects the scan log.
const std::map<std::string, S>& state_names() {
    static const std::map<std::string, S> names = {
        {"RESET", S::TestLogicReset},  {"IDLE", S::RunTestIdle},    {"DRSELECT", S::SelectDrScan},
        {"DRCAPTURE", S::CaptureDr},   {"DRSHIFT", S::ShiftDr},     {"DREXIT1", S::Exit1Dr},
        {"DRPAUSE", S::PauseDr},       {"DREXIT2", S::Exit2Dr},     {"DRUPDATE", S::UpdateDr},
        {"IRSELECT", S::SelectIrScan}, {"IRCAPTURE", S::CaptureIr}, {"IRSHIFT", S::ShiftIr},
        {"IREXIT1", S::Exit1Ir},       {"IRPAUSE", S::PauseIr},     {"IREXIT2", S::Exit2Ir},
        {"IRUPDATE", S::UpdateIr},
    };
    return names;
}

S state_of(const std::string& name) {
    const auto it = state_names().find(name);
    if (it == state_names().end()) throw std::runtime_error("no TAP state: " + name);
    return it->second;
}

// SVF's own paths between the stable states, as ENDIR, ENDDR and RUNTEST
// take them: none to the state the TAP is in, except for a reset.
std::string default_path(S from, S to) {
    if (from == to) return to == S::TestLogicReset ? "11111" : "";
    // Each string holds TMS values that walk() clocks from left to right. From IDLE to DRPAUSE,
    // 1010 passes Select-DR-Scan, Capture-DR and Exit1-DR and lands in Pause-DR, so Shift-DR is
    // never entered.
    static const std::map<std::pair<S, S>, std::string> paths = {
        {{S::TestLogicReset, S::RunTestIdle}, "0"},  {{S::TestLogicReset, S::PauseDr}, "01010"},
        {{S::TestLogicReset, S::PauseIr}, "011010"}, {{S::RunTestIdle, S::TestLogicReset}, "111"},
        {{S::RunTestIdle, S::PauseDr}, "1010"},      {{S::RunTestIdle, S::PauseIr}, "11010"},
        {{S::PauseDr, S::TestLogicReset}, "11111"},  {{S::PauseDr, S::RunTestIdle}, "110"},
        {{S::PauseDr, S::PauseIr}, "1111010"},       {{S::PauseIr, S::TestLogicReset}, "11111"},
        {{S::PauseIr, S::RunTestIdle}, "110"},       {{S::PauseIr, S::PauseDr}, "111010"},
    };
    return paths.at({from, to});
}

// From a stable state into Shift-xR, through Capture-xR; a scan that starts
// in the pause state of its own kind resumes through Exit2-xR.
std::string to_shift(S from, bool ir) {
    // The default case holds the paths from Pause-DR, the one stable state not listed. There 10
    // goes through Exit2-DR straight back to Shift-DR, while an IR scan needs 111100 to leave
    // through Update-DR and cross both select states.
    switch (from) {
        case S::TestLogicReset:
            return ir ? "01100" : "0100";
        case S::RunTestIdle:
            return ir ? "1100" : "100";
        case S::PauseIr:
            return ir ? "10" : "11100";
        default:
            return ir ? "111100" : "10";
    }
}

// From Exit1-xR, where the last bit of a scan leaves the TAP, to the end state.
std::string from_exit1(S to, bool ir) {
    // The default case is Pause-IR. Pausing in the scan's own column takes a single 0; the other
    // column is reached through Update and a fresh capture, as 11010 does from Exit1-IR to
    // Pause-DR.
    switch (to) {
        case S::RunTestIdle:
            return "10";
        case S::TestLogicReset:
            return "1111";
        case S::PauseDr:
            return ir ? "11010" : "0";
        default:
            return ir ? "0" : "111010";
    }
}

struct Remembered {
    // The largest size_t marks a command not seen yet. It differs from a real length, so the first
    // statement sets up the whole record.
    std::size_t length = static_cast<std::size_t>(-1);
    Bits tdi, mask;
    Bits tdo;  // HIR TIR HDR TDR: the last statement's TDO, empty for none
};

// An SVF number such as 50021E-6 or 1.00E+05, as digits times a power of ten.
struct Exact {
    std::uint64_t digits = 0;
    int exponent = 0;
};

// Keeps the value in integers so that ceil_product can round up without floating-point error.
// 1.25E+05 gives digits 125 and exponent -2, to which the written 5 is added, making 3.
Exact exact(const std::string& text) {
    Exact x;
    bool fraction = false;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        if (text[i] == '.') {
            fraction = true;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) break;
        if (x.digits > UINT64_MAX / 10) throw std::runtime_error("number too long: " + text);
        x.digits = x.digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (fraction) --x.exponent;
    }
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e'))
        x.exponent += std::stoi(text.substr(i + 1));
    return x;
}

// ceil(a * b) for the TCK count of a RUNTEST time at a FREQUENCY.
std::uint64_t ceil_product(const Exact& a, const Exact& b) {
    // Multiplies the digits first, then applies the summed exponent. For 1.5E-6 seconds at 1E6 the
    // product is 15 with exponent -7 + 6 = -1, so the divisor becomes 10 and 15 / 10 rounds up to
    // 2.
    std::uint64_t m = 0;
    if (__builtin_mul_overflow(a.digits, b.digits, &m)) throw std::runtime_error("product too big");
    int e = a.exponent + b.exponent;
    for (; e > 0; --e) {
        if (__builtin_mul_overflow(m, std::uint64_t{10}, &m))
            throw std::runtime_error("product too big");
    }
    std::uint64_t divisor = 1;
    for (; e < 0; ++e) {
        // Another factor of ten would overflow the divisor. The true divisor is then larger than
        // any 64-bit m, so the quotient is below one and rounds up to 1, or stays 0 for a zero
        // product.
        if (divisor > UINT64_MAX / 10) return m == 0 ? 0 : 1;
        divisor *= 10;
    }
    // Rounding up by the remainder avoids adding divisor - 1 to m, which could overflow.
    return m / divisor + (m % divisor != 0 ? 1 : 0);
}

// The last hex digit holds the lowest bits, and index 0 is the bit shifted first. With length 5,
// 1A gives 0,1,0,1 from the A and then 1. Digits beyond the length are dropped, and bits without a
// digit stay zero.
Bits hex_bits(const std::string& hex, std::size_t length) {
    Bits bits(length, false);
    std::size_t i = 0;
    for (auto c = hex.rbegin(); c != hex.rend(); ++c) {
        const int digit =
            std::isdigit(static_cast<unsigned char>(*c)) ? *c - '0' : std::toupper(*c) - 'A' + 10;
        for (int b = 0; b < 4; ++b, ++i) {
            if (i < length) bits[i] = ((digit >> b) & 1) != 0;
        }
    }
    return bits;
}

class Player {
  public:
    explicit Player(const std::vector<zok::sim::DeviceConfig>& devices) : chain_(devices) {
        chain_.set_scan_log(&log_);
    }

    void statement(const std::vector<std::string>& w) {
        const std::string& cmd = w[0];
        if (cmd == "SIR" || cmd == "SDR") return scan(w, cmd == "SIR");
        if (cmd == "HIR" || cmd == "TIR" || cmd == "HDR" || cmd == "TDR") return pad(w);
        if (cmd == "ENDIR") end_ir_ = state_of(w.at(1));
        if (cmd == "ENDDR") end_dr_ = state_of(w.at(1));
        if (cmd == "RUNTEST") return runtest(w);
        if (cmd == "STATE") return state(w);
        if (cmd == "FREQUENCY") {
            // FREQUENCY without an operand clears the rate, so a later RUNTEST in SEC adds its
            // time but clocks no TCK.
            frequency_.reset();
            if (w.size() > 1) frequency_ = exact(w[1]);
        }
        // The settings handled above end here. TRST is accepted too but has no effect on the
        // chain.
        if (cmd == "ENDIR" || cmd == "ENDDR" || cmd == "FREQUENCY" || cmd == "TRST") return;
        throw std::runtime_error("reference player: no " + cmd);
    }

    Outcome finish() {
        // Five TCKs with TMS high reach Test-Logic-Reset from any TAP state. The log is detached
        // only after this walk, so anything the chain records during it is still collected.
        walk("11111");
        Outcome outcome;
        chain_.set_scan_log(nullptr);
        for (const auto& record : log_.records)
            outcome.scan_log.push_back(format_scan_record(record));
        outcome.pass = pass_;
        outcome.wait_seconds = wait_;
        return outcome;
    }

    bool failed() const { return !pass_; }

  private:
    bool clock(bool tms, bool tdi) {
        // TDO is read before the rising edge, because that is the value a tester samples when TCK
        // rises.
        const bool out = chain_.tdo(tdi);
        chain_.rising_edge(tms, tdi);
        chain_.falling_edge();
        // at_ must follow every TCK given to the chain, since all later paths start from it.
        at_ = zok::sim::tap_next_state(at_, tms);
        return out;
    }
    void walk(const std::string& tms) {
        for (char c : tms)
            clock(c == '1', false);
    }

    // Operands after the length: KEY ( HEX ).
    static std::map<std::string, std::string> operands(const std::vector<std::string>& w) {
        std::map<std::string, std::string> ops;
        // Operands come in groups of four words: in SDR 8 TDI ( FF ) MASK ( 0F ) they start at
        // words 2 and 6. An incomplete group throws before it is indexed, and a repeated key keeps
        // its last value.
        for (std::size_t i = 2; i < w.size(); i += 4) {
            if (i + 3 >= w.size()) throw std::runtime_error("bad operand");
            if (w.at(i + 1) != "(" || w.at(i + 3) != ")") throw std::runtime_error("bad operand");
            ops[w[i]] = w[i + 2];
        }
        return ops;
    }

    void pad(const std::vector<std::string>& w) {
        const std::size_t length = std::stoul(w.at(1));
        Remembered& r = w[0] == "HIR" ? hir_ : w[0] == "TIR" ? tir_ : w[0] == "HDR" ? hdr_ : tdr_;
        auto ops = operands(w);
        // Only a changed length resets TDI and MASK, both to all ones. Repeating HIR 4 without
        // operands therefore keeps the earlier values.
        if (r.length != length) r = Remembered{length, Bits(length, true), Bits(length, true), {}};
        if (ops.count("TDI")) r.tdi = hex_bits(ops["TDI"], length);
        if (ops.count("MASK")) r.mask = hex_bits(ops["MASK"], length);
        // TDO is not carried over, so repeating the command without it switches the compare off
        // for later scans.
        r.tdo = ops.count("TDO") ? hex_bits(ops["TDO"], length) : Bits{};
    }

    // A header's or trailer's TDO against the bits that came out for it.
    void check(const Remembered& pad, const Bits& out, std::size_t at) {
        // tdo is empty when there is nothing to compare, so the loop does not run. Otherwise it is
        // as long as the pad's TDI, which keeps at + i inside out.
        for (std::size_t i = 0; i < pad.tdo.size(); ++i) {
            if (pad.mask[i] && out[at + i] != pad.tdo[i]) pass_ = false;
        }
    }

    void scan(const std::vector<std::string>& w, bool ir) {
        const std::size_t length = std::stoul(w.at(1));
        Remembered& r = ir ? sir_ : sdr_;
        auto ops = operands(w);
        // A new length forgets the old TDI, so a scan with a new non-zero length must bring its
        // own or the size check below throws. MASK goes back to comparing every bit.
        if (r.length != length) r = Remembered{length, {}, Bits(length, true), {}};
        if (ops.count("TDI")) r.tdi = hex_bits(ops["TDI"], length);
        if (ops.count("MASK")) r.mask = hex_bits(ops["MASK"], length);
        if (r.tdi.size() != length) throw std::runtime_error("no TDI");
        const Remembered& head = ir ? hir_ : hdr_;
        const Remembered& tail = ir ? tir_ : tdr_;
        // Header, data and trailer are joined in shift order. Each output bit has the index of the
        // input bit clocked with it: after a 2-bit header, 8 data bits start at 2 and the trailer
        // at 10.
        Bits all = head.length == static_cast<std::size_t>(-1) ? Bits{} : head.tdi;
        const std::size_t data_at = all.size();
        all.insert(all.end(), r.tdi.begin(), r.tdi.end());
        if (tail.length != static_cast<std::size_t>(-1))
            all.insert(all.end(), tail.tdi.begin(), tail.tdi.end());

        walk(to_shift(at_, ir));
        Bits out;
        // The last bit is clocked with TMS high, which still shifts it but moves the TAP to Exit1,
        // where from_exit1() expects to start.
        for (std::size_t i = 0; i < all.size(); ++i)
            out.push_back(clock(i + 1 == all.size(), all[i]));
        walk(from_exit1(ir ? end_ir_ : end_dr_, ir));
        // The mask may come from an earlier scan of the same length, but TDO counts only in its
        // own statement. Without it the data go unchecked, while header and trailer are still
        // compared below.
        if (ops.count("TDO")) {
            const Bits expected = hex_bits(ops["TDO"], length);
            for (std::size_t i = 0; i < length; ++i) {
                if (r.mask[i] && out[data_at + i] != expected[i]) pass_ = false;
            }
        }
        check(head, out, 0);
        check(tail, out, data_at + length);
    }

    void go(S target) { walk(default_path(at_, target)); }

    void runtest(const std::vector<std::string>& w) {
        std::size_t i = 1;
        std::optional<S> run;
        if (state_names().count(w.at(i))) run = state_of(w[i++]);
        // The run state persists, so a later RUNTEST that names none runs in the same state.
        if (run) run_ = *run;
        std::uint64_t count = 0;
        const double amount = std::stod(w.at(i++));
        if (w.at(i) == "TCK") {
            count = static_cast<std::uint64_t>(amount);
            ++i;
            // A TCK count may be followed by a minimum time, as in 100 TCK 1E-3 SEC. It adds to
            // the wait but not to the count.
            if (i < w.size() && w[i] != "ENDSTATE" && w[i] != "MAXIMUM") {
                wait_ += std::stod(w[i]);
                i += 2;
            }
        } else if (w.at(i) == "SEC") {
            // TCK runs for the time at the FREQUENCY in force (none
            // without one).
            wait_ += amount;
            // Uses the number's text rather than amount, whose binary rounding could push an exact
            // count up by one.
            if (frequency_) count = ceil_product(exact(w[i - 1]), *frequency_);
            ++i;
        } else {
            throw std::runtime_error("RUNTEST unit " + w[i]);
        }
        // Skips the keyword, the number and its unit; the maximum is not enforced.
        if (i < w.size() && w[i] == "MAXIMUM") i += 3;
        // Without ENDSTATE, a named run state also becomes the end state. If neither is given the
        // old one stays: RUNTEST DRPAUSE 10 TCK followed by RUNTEST 5 TCK ends in Pause-DR both
        // times.
        if (i < w.size() && w[i] == "ENDSTATE") {
            run_end_ = state_of(w.at(i + 1));
        } else if (run) {
            run_end_ = *run;
        }
        go(run_);
        // TMS holds the run state: high in Test-Logic-Reset, low elsewhere.
        for (std::uint64_t k = 0; k < count; ++k)
            clock(run_ == S::TestLogicReset, false);
        go(run_end_);
    }

    // STATE with one state takes SVF's path to it, which to the state the
    // TAP is in is still at least one TCK.
    void state(const std::vector<std::string>& w) {
        if (w.size() == 2 && state_of(w[1]) != at_) return go(state_of(w[1]));
        if (w.size() == 2) {
            // The TAP is already in the target, so each path loops back to it. From Pause-DR,
            // 111010 goes through Exit2, Update, Select, Capture and Exit1 to Pause-DR again.
            switch (at_) {
                case S::RunTestIdle:
                    return walk("0");
                case S::PauseDr:
                    return walk("111010");
                case S::PauseIr:
                    return walk("1111010");
                default:
                    return walk("11111");
            }
        }
        for (std::size_t i = 1; i < w.size(); ++i) {
            const S next = state_of(w[i]);
            // Finds TMS by trying both values, so each listed state must be one TCK from the one
            // before. From IDLE, DRSELECT fails with TMS low, which stays in Run-Test/Idle, and
            // matches with TMS high.
            if (zok::sim::tap_next_state(at_, false) == next) {
                clock(false, false);
            } else if (zok::sim::tap_next_state(at_, true) == next) {
                clock(true, false);
            } else {
                throw std::runtime_error("path step " + w[i]);
            }
        }
    }

    // Declared before chain_, which is given its address: members are destroyed in reverse order,
    // so the log outlives the chain.
    zok::sim::ScanLogCollector log_;
    Chain chain_;
    S at_ = S::TestLogicReset;
    S end_ir_ = S::RunTestIdle, end_dr_ = S::RunTestIdle;
    S run_ = S::RunTestIdle, run_end_ = S::RunTestIdle;
    Remembered sir_, sdr_, hir_, tir_, hdr_, tdr_;
    bool pass_ = true;
    double wait_ = 0;
    std::optional<Exact> frequency_;
};

struct Words {
    int line = 0;  // where the statement begins
    std::vector<std::string> words;
};

std::vector<Words> statements(const std::string& svf) {
    // The last entry is the statement being filled, and each semicolon opens the next.
    std::vector<Words> result(1);
    std::istringstream lines(svf);
    std::string line;
    bool in_data = false;
    for (int number = 1; std::getline(lines, line); ++number) {
        // npos is the largest size_t, so the minimum is the earlier comment mark, or npos when the
        // line has none.
        std::size_t cut = std::min(line.find('!'), line.find("//"));
        if (cut != std::string::npos) line.resize(cut);
        std::string text;
        for (char c : line) {
            if (c == '(' || c == ')') {
                text += ' ';
                text += c;
                text += ' ';
            } else if (c == ';') {
                text += " ; ";
            } else {
                text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        std::istringstream words(text);
        std::string word;
        while (words >> word) {
            std::vector<std::string>& st = result.back().words;
            if (st.empty()) result.back().line = number;
            if (word == ";") {
                result.emplace_back();
            } else if (word == "(") {
                in_data = true;
                st.push_back(word);
                // The empty word collects the data, so digits split over spaces or lines become
                // one operand and empty parentheses still give four words.
                st.emplace_back();
            } else if (word == ")") {
                in_data = false;
                st.push_back(word);
            } else if (in_data) {
                st.back() += word;
            } else {
                st.push_back(word);
            }
        }
    }
    // Drops only the empty entry after the last semicolon. Words left without a semicolon are kept
    // as a statement.
    if (result.back().words.empty()) result.pop_back();
    return result;
}

}  // namespace

Outcome run(const std::string& svf, const std::vector<zok::sim::DeviceConfig>& devices) {
    Player player(devices);
    int failed_line = 0;
    for (const auto& st : statements(svf)) {
        player.statement(st.words);
        if (player.failed()) {
            failed_line = st.line;
            break;
        }
    }
    // Also runs after a failed compare, so the log covers the final walk to reset in both cases.
    Outcome outcome = player.finish();
    outcome.failed_line = failed_line;
    return outcome;
}

}  // namespace svf_reference

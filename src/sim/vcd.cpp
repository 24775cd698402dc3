// SPDX-License-Identifier: Apache-2.0
#include "sim/vcd.h"

#include <cerrno>

namespace zok::sim {

namespace {

constexpr std::size_t LINE_COUNT = 5;
// In the order of the cases in level(); the two must change together.
const char* const LINE_NAMES[LINE_COUNT] = {"TCK", "TMS", "TDI", "TDO", "TRST"};
constexpr std::size_t FLUSH_AT = 1 << 16;

// Identifier codes are strings of the printable characters ! to ~.
std::string identifier(std::size_t n) {
    std::string id;
    // Base 94, lowest digit first: 0 gives "!", 93 gives "~" and 94 takes two characters. The test
    // comes last so that 0 still gets one.
    do {
        id += static_cast<char>('!' + n % 94);
        n /= 94;
    } while (n != 0);
    return id;
}

bool level(const JtagLines& lines, std::size_t line) {
    switch (line) {
        case 0:
            return lines.tck;
        case 1:
            return lines.tms;
        case 2:
            return lines.tdi;
        case 3:
            return lines.tdo;
        default:
            return lines.trst;
    }
}

// The TAP controller's state assignment of IEEE 1149.1 (its Table 6-3
// encoding), indexed by TapState: Test-Logic-Reset 0xF, Run-Test/Idle 0xC,
// Shift-DR 0x2, Shift-IR 0xA, and so on.
constexpr std::uint8_t STATE_CODES[kTapStateCount] = {
    0xF, 0xC, 0x7, 0x6, 0x2, 0x1, 0x3, 0x0, 0x5, 0x4, 0xE, 0xA, 0x9, 0xB, 0x8, 0xD,
};

// A VCD name is one word: blanks in a device's name become underscores.
std::string word(const std::string& name) {
    std::string w = name;
    for (char& c : w) {
        // Where char is signed, bytes from 0x80 up are negative and are caught by the lower bound.
        if (c == ' ' || c == '\t' || c < 0x21 || c > 0x7E) c = '_';
    }
    return w.empty() ? "_" : w;
}

}  // namespace

VcdWriter::VcdWriter(std::FILE* out, const Chain& chain, const char* unit,
                     const std::string& version)
    : out_(out) {
    const std::size_t devices = chain.device_count();
    for (std::size_t i = 0; i < LINE_COUNT + STATE_BITS * devices; ++i)
        ids_.push_back(identifier(i));
    pending_.append("$version ").append(version).append(" $end\n");
    pending_.append("$timescale ").append(unit).append(" $end\n");
    pending_.append("$scope module board $end\n");
    for (std::size_t i = 0; i < LINE_COUNT; ++i) {
        pending_.append("$var wire 1 ").append(ids_[i]).append(" ");
        pending_.append(LINE_NAMES[i]).append(" $end\n");
    }
    pending_.append("$upscope $end\n");
    if (devices > 0) {
        // Each device's state as four one-bit wires NAME_tap[3] to
        // NAME_tap[0]: logic analyser software reads one-bit signals only,
        // and GTKWave joins the four into the vector NAME_tap[3:0] that its
        // translate file names.
        pending_.append("$scope module chain $end\n");
        for (std::size_t d = 0; d < devices; ++d) {
            for (std::size_t b = STATE_BITS; b-- > 0;) {
                pending_.append("$var wire 1 ").append(ids_[state_id(d, b)]).append(" ");
                pending_.append(word(chain.device_name(d))).append("_tap[");
                pending_.append(std::to_string(b)).append("] $end\n");
            }
        }
        pending_.append("$upscope $end\n");
    }
    pending_.append("$enddefinitions $end\n");
    states_.resize(devices);
}

void VcdWriter::stamp(std::uint64_t time) {
    // Changes found in one sample share a stamp: if TCK and TDI both change at 40, the first
    // writes "#40" and the second returns here.
    if (started_ && time <= stamped_) return;
    pending_.append("#").append(std::to_string(time)).append("\n");
    stamped_ = time;
}

void VcdWriter::put_wire(bool level_now, std::size_t id) {
    pending_.push_back(level_now ? '1' : '0');
    pending_.append(ids_[id]).push_back('\n');
}

std::size_t VcdWriter::state_id(std::size_t device, std::size_t bit) const {
    return LINE_COUNT + STATE_BITS * device + (STATE_BITS - 1 - bit);
}

std::uint8_t tap_state_code(TapState state) {
    return STATE_CODES[static_cast<std::size_t>(state)];
}

// The wires of the bits that differ from `before` (every bit when `all`).
void VcdWriter::put_state(std::size_t device, TapState state, TapState before, bool all) {
    const unsigned now = tap_state_code(state);
    const unsigned was = tap_state_code(before);
    for (std::size_t b = STATE_BITS; b-- > 0;) {
        const bool bit = ((now >> b) & 1u) != 0;
        if (!all && bit == (((was >> b) & 1u) != 0)) continue;
        put_wire(bit, state_id(device, b));
    }
}

void VcdWriter::sample(std::uint64_t time, const JtagLines& lines, const Chain& chain) {
    if (!started_) {
        // Every signal's first value, at the first moment.
        stamp(time);
        started_ = true;
        pending_.append("$dumpvars\n");
        lines_ = lines;
        for (std::size_t i = 0; i < LINE_COUNT; ++i)
            put_wire(level(lines, i), i);
        for (std::size_t d = 0; d < states_.size(); ++d) {
            states_[d] = chain.state(d);
            put_state(d, states_[d], states_[d], true);
        }
        pending_.append("$end\n");
    } else {
        for (std::size_t i = 0; i < LINE_COUNT; ++i) {
            if (level(lines, i) == level(lines_, i)) continue;
            stamp(time);
            put_wire(level(lines, i), i);
        }
        lines_ = lines;
        for (std::size_t d = 0; d < states_.size(); ++d) {
            const TapState now = chain.state(d);
            if (now == states_[d]) continue;
            stamp(time);
            put_state(d, now, states_[d], false);
            states_[d] = now;
        }
    }
    if (pending_.size() >= FLUSH_AT || clock_.due(256)) flush();
}

void VcdWriter::finish(std::uint64_t time) {
    // With no sample taken, the dump ends after its header.
    if (started_) stamp(time);
    flush();
}

void VcdWriter::flush() {
    if (pending_.empty() || out_ == nullptr) return;
    errno = 0;
    if ((std::fwrite(pending_.data(), 1, pending_.size(), out_) != pending_.size() ||
         std::fflush(out_) != 0) &&
        error_ == 0) {
        error_ = errno != 0 ? errno : EIO;
    }
    pending_.clear();
    clock_.written();
}

}  // namespace zok::sim

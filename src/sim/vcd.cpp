// SPDX-License-Identifier: Apache-2.0
#include "sim/vcd.h"

namespace zok::sim {

namespace {

constexpr std::size_t LINE_COUNT = 5;
const char* const LINE_NAMES[LINE_COUNT] = {"TCK", "TMS", "TDI", "TDO", "TRST"};
constexpr std::size_t FLUSH_AT = 1 << 16;

// Identifier codes are strings of the printable characters ! to ~.
std::string identifier(std::size_t n) {
    std::string id;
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

// A VCD name is one word: blanks in a device's name become underscores.
std::string word(const std::string& name) {
    std::string w = name;
    for (char& c : w) {
        if (c == ' ' || c == '\t' || c < 0x21 || c > 0x7E) c = '_';
    }
    return w.empty() ? "_" : w;
}

}  // namespace

VcdWriter::VcdWriter(std::FILE* out, const Chain& chain, const char* unit,
                     const std::string& version)
    : out_(out) {
    const std::size_t devices = chain.device_count();
    for (std::size_t i = 0; i < LINE_COUNT + devices; ++i)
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
        pending_.append("$scope module chain $end\n");
        for (std::size_t d = 0; d < devices; ++d) {
            pending_.append("$var string 1 ").append(ids_[LINE_COUNT + d]).append(" ");
            pending_.append(word(chain.device_name(d))).append(" $end\n");
        }
        pending_.append("$upscope $end\n");
    }
    pending_.append("$enddefinitions $end\n");
    states_.resize(devices);
}

void VcdWriter::stamp(std::uint64_t time) {
    if (started_ && time <= stamped_) return;
    pending_.append("#").append(std::to_string(time)).append("\n");
    stamped_ = time;
}

void VcdWriter::put_wire(bool level_now, std::size_t id) {
    pending_.push_back(level_now ? '1' : '0');
    pending_.append(ids_[id]).push_back('\n');
}

void VcdWriter::put_state(TapState state, std::size_t id) {
    pending_.push_back('s');
    pending_.append(tap_state_name(state)).push_back(' ');
    pending_.append(ids_[id]).push_back('\n');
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
            put_state(states_[d], LINE_COUNT + d);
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
            states_[d] = now;
            put_state(now, LINE_COUNT + d);
        }
    }
    if (pending_.size() >= FLUSH_AT) flush();
}

void VcdWriter::finish(std::uint64_t time) {
    if (started_) stamp(time);
    flush();
}

void VcdWriter::flush() {
    if (pending_.empty() || out_ == nullptr) return;
    std::fwrite(pending_.data(), 1, pending_.size(), out_);
    pending_.clear();
}

}  // namespace zok::sim

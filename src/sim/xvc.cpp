// SPDX-License-Identifier: Apache-2.0
#include "sim/xvc.h"

#include <algorithm>
#include <cstdio>

#include "sim/remote_bitbang.h"

namespace zok::sim {

namespace {

// Cuts a client's byte stream into XVC messages and answers them by clocking the chain model.
// feed() asks message_length() where the message at the head ends and passes only complete ones to
// serve(), so serve() and shift() index their bytes without checking bounds again. A split message
// gathers in pending_ between calls. The period set by settck: moves time_ns_ forward in shift(),
// which also stamps the waveform samples.
constexpr std::string_view kGetinfo = "getinfo:";
constexpr std::string_view kSettck = "settck:";
constexpr std::string_view kShift = "shift:";

// Whether `bytes` may still become `word`, or already begins with it.
bool may_be(std::string_view bytes, std::string_view word) {
    // Only the common length is compared: "shi" may still become "shift:", and no bytes at all may
    // become any word.
    const std::size_t n = bytes.size() < word.size() ? bytes.size() : word.size();
    return bytes.substr(0, n) == word.substr(0, n);
}

std::string shown(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
        if (i > 0) text += ' ';
        text += describe_byte(static_cast<unsigned char>(bytes[i]));
    }
    return text;
}

}  // namespace

// Sampling at once gives the dump its starting levels at the current time, before any shift.
void XvcProtocol::set_vcd(VcdWriter* vcd) {
    vcd_ = vcd;
    if (vcd_ != nullptr) sample_vcd(false, false, false);
}

void XvcProtocol::sample_vcd(bool tck, bool tms, bool tdi) {
    vcd_->sample(time_ns_, JtagLines{tck, tms, tdi, chain_.tdo(tdi), true}, chain_);
}

long XvcProtocol::message_length(std::string_view bytes, std::string& refusal) const {
    if (bytes.substr(0, kGetinfo.size()) == kGetinfo) return static_cast<long>(kGetinfo.size());
    // Returned as soon as the name is in, before the four period bytes are: the caller must
    // compare the length with the bytes it holds.
    if (bytes.substr(0, kSettck.size()) == kSettck) return static_cast<long>(kSettck.size() + 4);
    if (bytes.substr(0, kShift.size()) == kShift) {
        if (bytes.size() < kShift.size() + 4) return 0;
        const std::uint32_t cycles =
            get_le32(reinterpret_cast<const unsigned char*>(bytes.data()) + kShift.size());
        // Widened before the addition, so a count near 2^32 cannot wrap to a small vector:
        // 0xFFFFFFFF cycles give 536870912 bytes and are refused.
        const std::uint64_t vector = (std::uint64_t{cycles} + 7) / 8;
        if (vector > kMaxVectorBytes) {
            refusal = "a shift: of " + std::to_string(cycles) + " cycles, vectors of " +
                      std::to_string(vector) + " bytes where getinfo: allows " +
                      std::to_string(kMaxVectorBytes);
            return -1;
        }
        // For 10 cycles each vector takes 2 bytes, so the message is 6 + 4 + 2 * 2 = 14 bytes
        // long.
        return static_cast<long>(kShift.size() + 4 + 2 * vector);
    }
    if (may_be(bytes, kGetinfo) || may_be(bytes, kSettck) || may_be(bytes, kShift)) return 0;
    refusal = shown(bytes) + " begins no message";
    return -1;
}

XvcProtocol::Status XvcProtocol::feed(std::string_view bytes, std::string& replies,
                                      std::string& refusal) {
    // Whole messages are served straight from `bytes`; only a message split
    // across reads is copied, and none is longer than a shift: of the
    // largest vectors, so memory stays bounded.
    while (!bytes.empty()) {
        if (pending_.empty()) {
            const long length = message_length(bytes, refusal);
            if (length < 0) return Status::Refused;
            if (length > 0 && bytes.size() >= static_cast<std::size_t>(length)) {
                serve(bytes.substr(0, static_cast<std::size_t>(length)), replies);
                bytes.remove_prefix(static_cast<std::size_t>(length));
                continue;
            }
        }
        // The message under way: its head a byte at a time until its length
        // is known, then the rest of it.
        const long length = message_length(pending_, refusal);
        if (length < 0) return Status::Refused;
        // With the length unknown, taking more than one byte could swallow the start of the next
        // message.
        const std::size_t take =
            length == 0
                ? 1
                : std::min(bytes.size(), static_cast<std::size_t>(length) - pending_.size());
        pending_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        const long now = message_length(pending_, refusal);
        if (now < 0) return Status::Refused;
        if (now > 0 && pending_.size() == static_cast<std::size_t>(now)) {
            // Emptied before serving, so the next message can again be read straight from `bytes`.
            const std::string message = std::move(pending_);
            pending_.clear();
            serve(message, replies);
        }
    }
    return Status::Open;
}

void XvcProtocol::serve(std::string_view message, std::string& replies) {
    const auto* p = reinterpret_cast<const unsigned char*>(message.data());
    if (message.substr(0, kGetinfo.size()) == kGetinfo) {
        replies += "xvcServer_v1.0:" + std::to_string(kMaxVectorBytes) + "\n";
    } else if (message.substr(0, kSettck.size()) == kSettck) {
        // Any period is taken: the simulated chain has no fastest clock.
        const std::uint32_t wanted = get_le32(p + kSettck.size());
        // A period of 0 leaves the old one in force, and the reply tells the client so.
        if (wanted != 0) period_ns_ = wanted;
        put_le32(replies, period_ns_);
    } else {
        const std::uint32_t cycles = get_le32(p + kShift.size());
        const std::size_t vector = (std::size_t{cycles} + 7) / 8;
        const unsigned char* tms = p + kShift.size() + 4;
        shift(cycles, tms, tms + vector, replies);
    }
}

void XvcProtocol::shift(std::uint32_t cycles, const unsigned char* tms, const unsigned char* tdi,
                        std::string& replies) {
    ++shifts_;
    const std::size_t vector = (std::size_t{cycles} + 7) / 8;
    const std::size_t at = replies.size();
    // Starting from zeros, the loop sets only the 1 bits, and the unused high bits of the last
    // byte stay 0. Earlier replies may precede this one, hence `at`.
    replies.append(vector, '\0');
    for (std::uint32_t i = 0; i < cycles; ++i) {
        const unsigned bit = i & 7u;
        const bool s = ((unsigned{tms[i >> 3]} >> bit) & 1u) != 0;
        const bool d = ((unsigned{tdi[i >> 3]} >> bit) & 1u) != 0;
        // TDO as the last device presents it before the rising edge.
        if (chain_.tdo(d)) {
            char& byte = replies[at + (i >> 3)];
            byte = static_cast<char>(static_cast<unsigned char>(byte) | (1u << bit));
        }
        if (vcd_ != nullptr) [[unlikely]]
            sample_vcd(false, s, d);
        chain_.rising_edge(s, d);
        if (vcd_ != nullptr) [[unlikely]] {
            // The second half takes the remainder, so an odd period keeps its full length: 25 ns
            // is 12 low to high, then 13.
            time_ns_ += period_ns_ / 2;
            sample_vcd(true, s, d);
            time_ns_ += period_ns_ - period_ns_ / 2;
        } else {
            time_ns_ += period_ns_;
        }
        chain_.falling_edge();
    }
    tck_cycles_ += cycles;
    // Shows the last falling edge, which no further cycle would sample. Without cycles, `cycles -
    // 1` would wrap and index far outside the vectors.
    if (vcd_ != nullptr && cycles > 0) [[unlikely]]
        sample_vcd(false, ((unsigned{tms[(cycles - 1) >> 3]} >> ((cycles - 1) & 7u)) & 1u) != 0,
                   ((unsigned{tdi[(cycles - 1) >> 3]} >> ((cycles - 1) & 7u)) & 1u) != 0);
}

}  // namespace zok::sim

// SPDX-License-Identifier: Apache-2.0
#include "sim/remote_bitbang.h"

#include <cstdio>

namespace zok::sim {

void RemoteBitbang::set_vcd(VcdWriter* vcd) {
    vcd_ = vcd;
    // Sampled at once, so the dump starts from the present levels without waiting for the next
    // command.
    if (vcd_ != nullptr) sample_vcd();
}

// Dereferences vcd_ untested, so each caller checks it for null first.
void RemoteBitbang::sample_vcd() {
    // The protocol's TRST level is 1 for asserted; the line is active low.
    const JtagLines lines{tck_, tms_, tdi_, chain_.tdo(tdi_), !trst_};
    vcd_->sample(vcd_time_ns(), lines, chain_);
}

void RemoteBitbang::set_lines(unsigned levels) {
    const bool tck = (levels & 4) != 0;
    tms_ = (levels & 2) != 0;
    tdi_ = (levels & 1) != 0;
    // Only a change of TCK is an edge, and TMS and TDI are stored before it. With TCK low, '5'
    // gives one rising edge with TMS 0 and TDI 1; a second '5' gives none.
    if (tck != tck_) {
        tck_ = tck;
        // Counted even while TRST is asserted, since vcd_time_ns works from this count: with no
        // waits, the first rise is at 500 ns, the fall after it at 1000.
        if (tck) ++tck_cycles_;
        // TRST holds every controller in Test-Logic-Reset: TCK moves none of them.
        if (!trst_) {
            if (tck) {
                chain_.rising_edge(tms_, tdi_);
            } else {
                chain_.falling_edge();
            }
        }
    }
    if (vcd_ != nullptr) [[unlikely]]
        sample_vcd();
}

RemoteBitbang::FeedResult RemoteBitbang::feed(std::string_view bytes, std::string& replies) {
    std::size_t i = 0;
    for (; i < bytes.size(); ++i) {
        const char c = bytes[i];
        switch (c) {
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
                set_lines(static_cast<unsigned>(c - '0'));
                break;
            case 'R':
                replies.push_back(chain_.tdo(tdi_) ? '1' : '0');
                break;
            case 'r':
            case 's':
            case 't':
            case 'u': {
                const unsigned levels = static_cast<unsigned>(c - 'r');
                const bool trst = (levels & 2) != 0;
                // Tested before trst_ is overwritten, so only the step from released to asserted
                // resets the chain; a second 't' does not.
                if (trst && !trst_) chain_.test_logic_reset();
                trst_ = trst;
                srst_ = (levels & 1) != 0;
                if (vcd_ != nullptr) [[unlikely]]
                    sample_vcd();
                break;
            }
            case 'B':
            case 'b':
                break;
            case 'Z':
                time_us_ += 1000;
                break;
            case 'z':
                time_us_ += 1;
                break;
            case 'Q':
                // i is still the index of 'Q': "5RQ0" consumes 3 bytes and leaves the '0' to the
                // caller.
                characters_ += i + 1;
                return {i + 1, Status::Quit};
            default:
                characters_ += i;
                return {i, Status::BadByte};
        }
    }
    characters_ += i;
    return {i, Status::Open};
}

std::string describe_byte(unsigned char byte) {
    char text[16];
    // Space, 0x20, is shown as its number alone.
    if (byte >= 0x21 && byte <= 0x7E) {
        std::snprintf(text, sizeof text, "0x%02X '%c'", byte, byte);
    } else {
        std::snprintf(text, sizeof text, "0x%02X", byte);
    }
    return text;
}

}  // namespace zok::sim

// SPDX-License-Identifier: Apache-2.0
#include "sim/chain/chain.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "sim/chain/config_check.h"

namespace zok::sim {

namespace {

// Indexed by the numeric value of TapState, so the order here must follow the enumerators.
constexpr std::array<std::string_view, kTapStateCount> kStateNames = {
    "Test-Logic-Reset", "Run-Test/Idle",  "Select-DR-Scan", "Capture-DR",
    "Shift-DR",         "Exit1-DR",       "Pause-DR",       "Exit2-DR",
    "Update-DR",        "Select-IR-Scan", "Capture-IR",     "Shift-IR",
    "Exit1-IR",         "Pause-IR",       "Exit2-IR",       "Update-IR",
};

// Rounds up, so 64 bits take one word and 65 take two. The cast comes before the addition so that
// a length near the 32-bit limit does not wrap where size_t is wider.
std::size_t words_for(std::uint32_t bits) {
    return (static_cast<std::size_t>(bits) + 63) / 64;
}

bool bit_at(const std::vector<std::uint64_t>& words, std::uint32_t i) {
    return ((words[i >> 6] >> (i & 63u)) & 1u) != 0;
}

}  // namespace

std::string_view tap_state_name(TapState state) {
    return kStateNames[static_cast<std::size_t>(state)];
}

void Chain::BitRing::reset(std::uint32_t bits) {
    // Keeps at least one bit, so a chain whose total is 0 still has a word to index and a length
    // to wrap at.
    length = bits > 0 ? bits : 1;
    head = 0;
    words.assign(words_for(length), 0);
}

// Splits `count` ring bits from logical position `i` into pieces that each lie in one word, and
// hands `run` the word, the shift, the mask and the bits already done. With length 70, head 60, i
// 0 and count 64 the pieces are 4 bits at word 0 bit 60, 6 bits at word 1 bit 0, then after the
// wrap 54 bits at word 0 bit 0.
template <class Run>
void Chain::BitRing::for_each_run(std::uint32_t i, unsigned count, Run&& run) const {
    unsigned done = 0;
    // One subtraction is enough to wrap only while head is below length and `i` is at most length.
    std::uint32_t at = head + i >= length ? head + i - length : head + i;
    while (done < count) {
        // A run that stays in one word and does not wrap around the ring.
        unsigned n = 64 - (at & 63u);
        n = n < count - done ? n : count - done;
        n = n < length - at ? n : length - at;
        // A shift by 64 is undefined, so a full word gets its mask separately.
        const std::uint64_t mask = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        run(at >> 6, at & 63u, mask, done);
        done += n;
        at = at + n == length ? 0 : at + n;
    }
}

// The bit at `i` becomes bit 0 of the result. `count` may be at most 64, the width of the result.
std::uint64_t Chain::BitRing::read(std::uint32_t i, unsigned count) const {
    std::uint64_t bits = 0;
    for_each_run(i, count,
                 [&](std::uint32_t word, unsigned shift, std::uint64_t mask, unsigned done) {
                     bits |= ((words[word] >> shift) & mask) << done;
                 });
    return bits;
}

void Chain::BitRing::write(std::uint32_t i, std::uint64_t bits, unsigned count) {
    for_each_run(
        i, count, [&](std::uint32_t word, unsigned shift, std::uint64_t mask, unsigned done) {
            // Clears just the run's bits before setting them, so neighbouring devices' bits in the
            // same word survive.
            words[word] = (words[word] & ~(mask << shift)) | (((bits >> done) & mask) << shift);
        });
}

// The index and the pointer must change together; selected_reg points into `regs`, which must not
// grow afterwards.
void Chain::Device::select(std::size_t reg) {
    selected = reg;
    selected_reg = &regs[reg];
}

void Chain::capture_dr() {
    // The device nearest TDO holds the first bits.
    std::uint32_t total = 0;
    // Walks from the TDO end. If the last device selects a 1-bit register and the one before it a
    // 32-bit one, their offsets are 0 and 1 and the total is 33.
    for (auto d = devices_.rbegin(); d != devices_.rend(); ++d) {
        d->dr_offset = total;
        total += d->selected_reg->length;
    }
    dr_.reset(total);
    for (const Device& d : devices_) {
        const Register& r = *d.selected_reg;
        for (std::uint32_t at = 0; at < r.length; at += 64) {
            const unsigned count = r.length - at < 64 ? r.length - at : 64;
            dr_.write(d.dr_offset + at, r.value[at / 64], count);
        }
    }
}

void Chain::update_dr() {
    // Registers shifted by more or fewer bits than their length take what
    // their part of the chain's shift register holds.
    for (Device& d : devices_) {
        Register& r = *d.selected_reg;
        // BYPASS, IDCODE and USERCODE are built as not updatable, so what is shifted through them
        // never replaces their capture value.
        if (!r.updatable) continue;
        for (std::uint32_t at = 0; at < r.length; at += 64) {
            const unsigned count = r.length - at < 64 ? r.length - at : 64;
            // Reads only the register's own bits, so the unused high bits of its last word stay 0,
            // as register_value_u64 needs.
            r.value[at / 64] = dr_.read(d.dr_offset + at, count);
        }
    }
}

Chain::Chain(const std::vector<DeviceConfig>& devices) {
    // Devices and their registers stay where they are once built: each
    // device points at its selected register.
    detail::ChainTotals totals;
    for (const DeviceConfig& config : devices) {
        if (auto problem = totals.add(config)) {
            throw std::invalid_argument("device " + config.name + ": " + problem->key + ": " +
                                        problem->reason);
        }
    }
    devices_.reserve(devices.size());
    for (const DeviceConfig& config : devices) {
        if (auto problem = detail::check_device(config)) {
            throw std::invalid_argument("device " + config.name + ": " + problem->key + ": " +
                                        problem->reason);
        }
        Device& d = devices_.emplace_back();
        d.name = config.name;
        d.ir_top = config.ir_length - 1;
        d.ir_mask = detail::ir_mask(config.ir_length);
        d.ir_capture = config.ir_capture;
        d.scan.device = devices_.size() - 1;
        d.scan.device_name = config.name;

        d.regs.reserve(3 + config.registers.size());
        auto add = [&d](const std::string& name, std::uint32_t length, std::uint64_t capture,
                        bool updatable) {
            Register& r = d.regs.emplace_back();
            r.name = name;
            r.length = length;
            r.updatable = updatable;
            r.value.assign(words_for(length), 0);
            r.value[0] = length >= 64 ? capture : capture & ((std::uint64_t{1} << length) - 1);
        };
        add("BYPASS", 1, 0, false);
        if (config.idcode) {
            d.idcode_reg = d.regs.size();
            add("IDCODE", 32, *config.idcode, false);
        }
        const std::size_t usercode_reg = d.regs.size();
        add("USERCODE", 32, config.usercode, false);
        for (const auto& [name, length] : config.registers)
            add(name, length, 0, true);

        for (const auto& [name, opcodes] : config.instructions) {
            const std::string& selected = config.selected_register(name);
            std::size_t reg = 0;
            if (selected == "IDCODE") {
                reg = *d.idcode_reg;
            } else if (selected == "USERCODE") {
                reg = usercode_reg;
            } else if (selected != "BYPASS") {
                reg = static_cast<std::size_t>(
                    std::find_if(d.regs.begin(), d.regs.end(),
                                 [&selected](const Register& r) { return r.name == selected; }) -
                    d.regs.begin());
            }
            // Reset loads the first opcode the IDCODE instruction lists.
            if (name == "IDCODE") d.idcode_opcode = opcodes.front();
            for (const std::uint64_t opcode : opcodes)
                d.instructions.push_back({name, opcode, reg});
        }
        d.reset_latch();
    }
    no_devices_ = devices_.empty();
    // The scan log keeps of a scan the bits of the chain's longest path
    // (every device's longest register in a row), and at least those of the
    // longest scan a program file makes (a header, a scan and a trailer of
    // 65535 bits each); past them a client only pushes bits through, and
    // the scan is logged as cut, so one that never leaves Shift-xR fills
    // no disk.
    std::uint64_t path = 0;
    for (const Device& d : devices_) {
        std::uint64_t longest = d.ir_top + 1u;
        for (const Register& r : d.regs)
            longest = std::max<std::uint64_t>(longest, r.length);
        path += longest;
    }
    const std::uint64_t kept = std::max<std::uint64_t>(path, kLongestProgramScan);
    for (Device& d : devices_) {
        d.scan.in.set_limit(kept);
        d.scan.out.set_limit(kept);
    }
}

// Takes the first listed entry with this opcode. When none matches, `instruction` stays kNone and
// instruction_name falls back to the register's name.
void Chain::Device::load_latch(std::uint64_t opcode) {
    latch = opcode;
    latch_has_opcode = true;
    instruction = kNone;
    std::size_t reg = 0;  // BYPASS for all ones and for every opcode not listed
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        if (instructions[i].opcode == opcode) {
            instruction = i;
            reg = instructions[i].reg;
            break;
        }
    }
    select(reg);
}

// A device without an IDCODE register latches all ones, 0xF for a 4-bit register. One with the
// register but no IDCODE instruction selects it directly and reports no opcode.
void Chain::Device::reset_latch() {
    if (!idcode_reg) {
        load_latch(ir_mask);
    } else if (idcode_opcode) {
        load_latch(*idcode_opcode);
    } else {
        latch = 0;
        latch_has_opcode = false;
        instruction = kNone;
        select(*idcode_reg);
    }
}

// Acts on the state held before the edge and moves only afterwards, so the edge that leaves a
// shift state still shifts a bit.
void Chain::rising_edge_elsewhere(bool tms, bool tdi) {
    switch (state_) {
        case TapState::RunTestIdle:
            if (log_ != nullptr) {
                // The edge that leaves is not counted, nor is the one that enters, since the state
                // was then another one. Five edges with TMS low while in Run-Test/Idle make a run
                // of 5.
                if (tms) {
                    finish_idle_run();
                } else {
                    ++idle_run_;
                }
            }
            break;
        case TapState::CaptureIr:
            for (Device& d : devices_) {
                d.ir = d.ir_capture;
                if (log_ != nullptr) start_scan(d, ScanRecord::Kind::Ir);
            }
            break;
        case TapState::CaptureDr:
            capture_dr();
            if (log_ != nullptr) {
                for (Device& d : devices_)
                    start_scan(d, ScanRecord::Kind::Dr);
            }
            break;
        case TapState::ShiftIr: {
            // Has to run before the shift, because it reads the bits about to leave.
            if (log_ != nullptr) log_shift(tdi);
            bool in = tdi;
            for (Device& d : devices_) {
                // Passes on the TDO value set at the falling edge, not the register's present low
                // bit. With ir_top 3, a register of 0001 taking in a 1 becomes 1000.
                const bool out = d.tdo;
                d.ir = (d.ir >> 1) | (static_cast<std::uint64_t>(in) << d.ir_top);
                in = out;
            }
            break;
        }
        case TapState::ShiftDr:
            if (log_ != nullptr) log_shift(tdi);
            dr_.shift(tdi);
            break;
        default:
            break;
    }
    state_ = tap_next_state(state_, tms);
    if (state_ == TapState::ShiftDr || state_ == TapState::ShiftIr) tdo_driven_ = true;
    if (state_ == TapState::TestLogicReset) {
        for (Device& d : devices_) {
            d.reset_latch();
            // A scan cut short by reset never reaches an update state, so it is dropped and not
            // logged.
            d.scanning = false;
        }
    }
}

void Chain::falling_edge_elsewhere() {
    switch (state_) {
        case TapState::ShiftIr:
            for (Device& d : devices_)
                d.tdo = (d.ir & 1) != 0;
            // The last device is the one at TDO; a chain of no devices reads as 1.
            tdo_ = devices_.empty() || devices_.back().tdo;
            return;
        case TapState::UpdateIr:
            for (Device& d : devices_) {
                d.load_latch(d.ir & d.ir_mask);
                if (d.scanning) record_scan(d);
            }
            break;
        case TapState::UpdateDr:
            update_dr();
            for (Device& d : devices_) {
                if (d.scanning) record_scan(d);
            }
            break;
        default:
            break;
    }
    // Out of Shift-xR no device drives TDO.
    if (tdo_driven_) {
        for (Device& d : devices_)
            d.tdo = true;
        tdo_ = true;
        tdo_driven_ = false;
    }
}

// Forces the reset state without clocking. Open scans are dropped, while data registers keep the
// values last updated into them.
void Chain::test_logic_reset() {
    if (log_ != nullptr) finish_idle_run();
    state_ = TapState::TestLogicReset;
    for (Device& d : devices_) {
        d.reset_latch();
        d.tdo = true;
        d.scanning = false;
    }
    tdo_ = true;
    tdo_driven_ = false;
}

void Chain::log_shift(bool tdi) {
    // Each device takes in what the one before it shows on TDO.
    bool in = tdi;
    for (Device& d : devices_) {
        // A device's lowest bit in the ring is the one it passes on next, hence the read at its
        // own offset.
        const bool out =
            state_ == TapState::ShiftIr ? (d.ir & 1) != 0 : dr_.read(d.dr_offset, 1) != 0;
        if (d.scanning) {
            d.scan.in.push_back(in);
            d.scan.out.push_back(out);
        }
        in = out;
    }
}

void Chain::start_scan(Device& d, ScanRecord::Kind kind) {
    d.scanning = true;
    d.scan.kind = kind;
    if (kind == ScanRecord::Kind::Dr) {
        d.scan.register_name = d.selected_reg->name;
    } else {
        d.scan.register_name.clear();
    }
    d.scan.in.clear();
    d.scan.out.clear();
}

void Chain::record_scan(Device& d) {
    // A scan that goes from capture to update without shifting is still written, with a count of
    // 0.
    d.scanning = false;
    if (log_ == nullptr) return;
    d.scan.count = d.scan.in.size();
    log_->write(d.scan);
    d.scan.in.clear();
    d.scan.out.clear();
}

void Chain::finish_idle_run() {
    // Callers check that a log is attached first, since the write below uses log_ without a test.
    if (idle_run_ == 0) return;
    idle_record_.kind = ScanRecord::Kind::Idle;
    idle_record_.count = idle_run_;
    idle_run_ = 0;
    log_->write(idle_record_);
}

const std::string& Chain::device_name(std::size_t device) const {
    return devices_.at(device).name;
}

TapState Chain::state(std::size_t device) const {
    (void)devices_.at(device);
    return state_;
}

std::optional<std::uint64_t> Chain::instruction_opcode(std::size_t device) const {
    const Device& d = devices_.at(device);
    if (!d.latch_has_opcode) return std::nullopt;
    return d.latch;
}

const std::string& Chain::instruction_name(std::size_t device) const {
    const Device& d = devices_.at(device);
    return d.instruction == kNone ? d.regs[d.selected].name : d.instructions[d.instruction].name;
}

const std::string& Chain::selected_register(std::size_t device) const {
    const Device& d = devices_.at(device);
    return d.regs[d.selected].name;
}

// Gives the value held since the last update; bits still being shifted are in the ring and do not
// show here. Element 0 is the least significant bit.
std::optional<Bits> Chain::register_value(std::size_t device, std::string_view name) const {
    for (const Register& r : devices_.at(device).regs) {
        if (r.name != name) continue;
        Bits bits(r.length);
        for (std::uint32_t i = 0; i < r.length; ++i)
            bits[i] = bit_at(r.value, i);
        return bits;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Chain::register_value_u64(std::size_t device,
                                                       std::string_view name) const {
    for (const Register& r : devices_.at(device).regs) {
        if (r.name != name) continue;
        // A register too long for the result gives nullopt, just as an unknown name does.
        if (r.length > 64) return std::nullopt;
        return r.value[0];
    }
    return std::nullopt;
}

void Chain::set_scan_log(ScanLogSink* sink) {
    // A chain of no devices has no controller, so nothing to log.
    if (devices_.empty()) sink = nullptr;
    // Setting the same sink again leaves scans and the idle run in progress untouched.
    if (sink == log_) return;
    // The old sink gets its idle run before the switch, but scans under way are discarded. The new
    // sink sees scans from the next capture on, so it never gets half of one.
    if (log_ != nullptr) finish_idle_run();
    idle_run_ = 0;
    for (Device& d : devices_) {
        d.scanning = false;
        d.scan.in.clear();
        d.scan.out.clear();
    }
    log_ = sink;
}

}  // namespace zok::sim

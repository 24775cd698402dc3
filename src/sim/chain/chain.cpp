#include "sim/chain/chain.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "sim/chain/config_check.h"

namespace zok::sim {

namespace {

constexpr std::array<std::string_view, kTapStateCount> kStateNames = {
    "Test-Logic-Reset", "Run-Test/Idle",  "Select-DR-Scan", "Capture-DR",
    "Shift-DR",         "Exit1-DR",       "Pause-DR",       "Exit2-DR",
    "Update-DR",        "Select-IR-Scan", "Capture-IR",     "Shift-IR",
    "Exit1-IR",         "Pause-IR",       "Exit2-IR",       "Update-IR",
};

std::vector<std::uint8_t> bits_of(std::uint64_t value, std::uint32_t length) {
    std::vector<std::uint8_t> bits(length);
    for (std::uint32_t i = 0; i < length && i < 64; ++i) {
        bits[i] = static_cast<std::uint8_t>((value >> i) & 1);
    }
    return bits;
}

}  // namespace

std::string_view tap_state_name(TapState state) {
    return kStateNames[static_cast<std::size_t>(state)];
}

void Chain::Register::capture() {
    std::copy(value.begin(), value.end(), ring.begin());
    head = 0;
}

void Chain::Register::update() {
    if (!updatable) return;
    // Unroll the ring: bits head..length-1 are bits 0.., then the wrapped part.
    const auto split = ring.begin() + static_cast<std::ptrdiff_t>(head);
    const auto rest = std::copy(split, ring.end(), value.begin());
    std::copy(ring.begin(), split, rest);
}

Chain::Chain(const std::vector<DeviceConfig>& devices) {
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

        auto add = [&d](const std::string& name, std::uint32_t length, std::uint64_t capture,
                        bool updatable) {
            Register& r = d.regs.emplace_back();
            r.name = name;
            r.length = length;
            r.updatable = updatable;
            r.value = bits_of(capture, length);
            r.ring.assign(length, 0);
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
}

void Chain::Device::load_latch(std::uint64_t opcode) {
    latch = opcode;
    latch_has_opcode = true;
    instruction = kNone;
    selected = 0;  // BYPASS for all ones and for every opcode not listed
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        if (instructions[i].opcode == opcode) {
            instruction = i;
            selected = instructions[i].reg;
            break;
        }
    }
}

void Chain::Device::reset_latch() {
    if (!idcode_reg) {
        load_latch(ir_mask);
    } else if (idcode_opcode) {
        load_latch(*idcode_opcode);
    } else {
        latch = 0;
        latch_has_opcode = false;
        instruction = kNone;
        selected = *idcode_reg;
    }
}

void Chain::rising_edge(bool tms, bool tdi) {
    if (log_on_ && !devices_.empty()) [[unlikely]] {
        if (devices_.front().state == TapState::RunTestIdle) {
            if (tms) {
                finish_idle_run();
            } else {
                ++idle_run_;
            }
        }
    }
    // TDO changes only on falling edges, so every device's TDI level is the
    // previous device's TDO as it was before this edge.
    bool tdi_in = tdi;
    for (Device& d : devices_) {
        const bool tdo_before = d.tdo;
        switch (d.state) {
            case TapState::CaptureIr:
                d.ir = d.ir_capture;
                if (log_on_) [[unlikely]] {
                    d.scanning = true;
                    d.scan.kind = ScanRecord::Kind::Ir;
                    d.scan.register_name.clear();
                    d.scan.in.clear();
                    d.scan.out.clear();
                }
                break;
            case TapState::CaptureDr:
                d.regs[d.selected].capture();
                if (log_on_) [[unlikely]] {
                    d.scanning = true;
                    d.scan.kind = ScanRecord::Kind::Dr;
                    d.scan.register_name = d.regs[d.selected].name;
                    d.scan.in.clear();
                    d.scan.out.clear();
                    d.scan.in.reserve(d.regs[d.selected].length);
                    d.scan.out.reserve(d.regs[d.selected].length);
                }
                break;
            case TapState::ShiftIr:
                if (log_on_ && d.scanning) [[unlikely]] {
                    d.scan.in.push_back(tdi_in);
                    d.scan.out.push_back((d.ir & 1) != 0);
                }
                d.ir = (d.ir >> 1) | (static_cast<std::uint64_t>(tdi_in) << d.ir_top);
                break;
            case TapState::ShiftDr: {
                Register& r = d.regs[d.selected];
                if (log_on_ && d.scanning) [[unlikely]] {
                    d.scan.in.push_back(tdi_in);
                    d.scan.out.push_back(r.bit0());
                }
                r.shift(tdi_in);
                break;
            }
            default:
                break;
        }
        d.state = tap_next_state(d.state, tms);
        if (d.state == TapState::TestLogicReset) {
            d.reset_latch();
            d.scanning = false;
        }
        tdi_in = tdo_before;
    }
}

void Chain::falling_edge() {
    for (Device& d : devices_) {
        switch (d.state) {
            case TapState::UpdateIr:
                d.load_latch(d.ir & d.ir_mask);
                if (d.scanning) record_scan(d);
                d.tdo = true;
                break;
            case TapState::UpdateDr:
                d.regs[d.selected].update();
                if (d.scanning) record_scan(d);
                d.tdo = true;
                break;
            case TapState::ShiftIr:
                d.tdo = (d.ir & 1) != 0;
                break;
            case TapState::ShiftDr:
                d.tdo = d.regs[d.selected].bit0();
                break;
            default:
                d.tdo = true;
                break;
        }
    }
}

void Chain::test_logic_reset() {
    if (log_on_) finish_idle_run();
    for (Device& d : devices_) {
        d.state = TapState::TestLogicReset;
        d.reset_latch();
        d.tdo = true;
        d.scanning = false;
    }
}

void Chain::record_scan(Device& d) {
    d.scanning = false;
    if (!log_on_) return;
    ScanRecord& r = log_.emplace_back(std::move(d.scan));
    r.device = static_cast<std::size_t>(&d - devices_.data());
    r.device_name = d.name;
    r.count = r.in.size();
    d.scan = ScanRecord{};
}

void Chain::finish_idle_run() {
    if (idle_run_ == 0) return;
    ScanRecord& r = log_.emplace_back();
    r.kind = ScanRecord::Kind::Idle;
    r.count = idle_run_;
    idle_run_ = 0;
}

const std::string& Chain::device_name(std::size_t device) const {
    return devices_.at(device).name;
}

TapState Chain::state(std::size_t device) const {
    return devices_.at(device).state;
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

std::optional<Bits> Chain::register_value(std::size_t device, std::string_view name) const {
    for (const Register& r : devices_.at(device).regs) {
        if (r.name == name) return Bits(r.value.begin(), r.value.end());
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Chain::register_value_u64(std::size_t device,
                                                       std::string_view name) const {
    for (const Register& r : devices_.at(device).regs) {
        if (r.name != name) continue;
        if (r.length > 64) return std::nullopt;
        std::uint64_t value = 0;
        for (std::uint32_t i = 0; i < r.length; ++i) {
            value |= static_cast<std::uint64_t>(r.value[i]) << i;
        }
        return value;
    }
    return std::nullopt;
}

void Chain::enable_scan_log(bool on) {
    if (on == log_on_) return;
    if (on) {
        log_.clear();
        idle_run_ = 0;
    } else {
        finish_idle_run();
    }
    for (Device& d : devices_) {
        d.scanning = false;
        d.scan = ScanRecord{};
    }
    log_on_ = on;
}

std::vector<ScanRecord> Chain::scan_log() const {
    std::vector<ScanRecord> log = log_;
    if (idle_run_ > 0) {
        ScanRecord& r = log.emplace_back();
        r.kind = ScanRecord::Kind::Idle;
        r.count = idle_run_;
    }
    return log;
}

void Chain::clear_scan_log() {
    log_.clear();
    idle_run_ = 0;
}

}  // namespace zok::sim

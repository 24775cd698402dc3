// SPDX-License-Identifier: Apache-2.0
// IEEE 1149.1 chain model behind the simulated board's JTAG pins, and the
// reader of the chain file that describes it.
//
// The board's TDI line feeds device 0, each device's TDO feeds the next
// device's TDI, and the last device's TDO is the board's TDO line. Every
// shift register shifts toward bit 0: bit 0 is the bit presented on TDO and
// the TDI bit enters at the top bit.
//
// Behaviour chosen where plain IEEE 1149.1 leaves room:
// - An asynchronous reset (test_logic_reset) puts TDO inactive at once, as a
//   controller that leaves Shift-xR stops driving TDO.
// - A device with an idcode but no IDCODE opcode in its instruction list
//   still selects IDCODE after reset; the latch then holds no opcode
//   (instruction_opcode gives nullopt) until the next Update-IR.
// - An instruction named BYPASS may be listed at any opcode (devices often
//   have several bypass opcodes); the all-ones opcode always selects the
//   BYPASS register.
// - Instructions that select the same register may share an opcode (SAMPLE
//   and PRELOAD often do); instruction_name gives the first of them by name.
// - Data registers that are shifted by more or fewer bits than their length
//   update with whatever their shift register holds at Update-DR.
// - register_value reads a register's parallel side: the value last updated
//   into a named register, the constant a built-in register captures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/chain/scan_log.h"

namespace zok::sim {

// Board settings of the chain file's [board] table.
struct BoardConfig {
    std::uint32_t pll_field = 14;      // PLL field of MSR 0x4C000014
    std::uint16_t gpio_base = 0x6100;  // low half of MSR 0x5140000C
    std::uint64_t port_cycles = 100;   // cost of one port access in core cycles
    std::uint64_t msr_cycles = 1000;   // cost of one MSR access in core cycles

    bool operator==(const BoardConfig&) const = default;
};

// Every member has an initializer so that designated initializers may leave
// any of them out.
struct DeviceConfig {
    std::string name{};
    unsigned ir_length = 0;
    std::uint64_t ir_capture = 1;
    std::optional<std::uint32_t> idcode{};
    std::uint32_t usercode = 0xFFFFFFFF;
    // name -> every opcode that decodes to it (devices often give one
    // instruction several opcodes, and several instructions one opcode)
    std::map<std::string, std::vector<std::uint64_t>> instructions{};
    // instruction -> the data register it selects, for each instruction
    // that does not select the register of its own name
    std::map<std::string, std::string> selects{};
    std::map<std::string, std::uint32_t> registers{};  // name -> length in bits

    // The data register `instruction` selects.
    const std::string& selected_register(const std::string& instruction) const {
        const auto it = selects.find(instruction);
        return it == selects.end() ? instruction : it->second;
    }
    bool operator==(const DeviceConfig&) const = default;
};

struct ChainConfig {
    BoardConfig board;
    std::vector<DeviceConfig> devices;  // first = nearest the board's TDI

    bool operator==(const ChainConfig&) const = default;
};

// Limits of the chain model.
inline constexpr unsigned kMinIrLength = 2;
inline constexpr unsigned kMaxIrLength = 64;
inline constexpr std::uint32_t kMaxRegisterLength = 65535;
// A chain's limits: beyond any real board's chain, and small enough that the
// model's memory stays bounded whatever a chain file asks for: the register
// bits take at most 2 MiB, their shift register in Shift-DR as much again,
// and the bookkeeping of registers and opcodes a few MiB.
inline constexpr std::size_t kMaxDevices = 1024;
inline constexpr std::uint64_t kMaxChainRegisterBits = std::uint64_t{1} << 24;
inline constexpr std::size_t kMaxChainRegisters = 65536;  // named ones; built-in ones aside
inline constexpr std::size_t kMaxChainOpcodes = 65536;
// The longest scan a program file makes: header, scan and trailer of 65535
// bits each. The scan log keeps the bits of a scan up to this or the
// chain's longest path, whichever is longer.
inline constexpr std::uint64_t kLongestProgramScan = 3 * std::uint64_t{65535};
// A chain file larger than this is refused before it is parsed.
inline constexpr std::size_t kMaxChainFileBytes = std::size_t{16} << 20;

// Cost in core cycles of one port or MSR access. At least 1: a free MSR
// read leaves the cycle counter standing and every wait of the player
// endless. At most 65535, far above a real bus access (about a microsecond),
// so the 64-bit counter needs 2^48 accesses to wrap: weeks of zok-sim
// running flat out, centuries of target time.
inline constexpr std::uint64_t kMaxAccessCycles = 65535;

// ---------------------------------------------------------------------------
// TAP controller

enum class TapState : std::uint8_t {
    TestLogicReset,
    RunTestIdle,
    SelectDrScan,
    CaptureDr,
    ShiftDr,
    Exit1Dr,
    PauseDr,
    Exit2Dr,
    UpdateDr,
    SelectIrScan,
    CaptureIr,
    ShiftIr,
    Exit1Ir,
    PauseIr,
    Exit2Ir,
    UpdateIr,
};
inline constexpr int kTapStateCount = 16;

// The standard name of a state, e.g. "Shift-DR", "Run-Test/Idle".
std::string_view tap_state_name(TapState state);

// The state a controller in `state` enters on a rising TCK edge with TMS at `tms`.
constexpr TapState tap_next_state(TapState state, bool tms) {
    using S = TapState;
    switch (state) {
        case S::TestLogicReset:
            return tms ? S::TestLogicReset : S::RunTestIdle;
        case S::RunTestIdle:
            return tms ? S::SelectDrScan : S::RunTestIdle;
        case S::SelectDrScan:
            return tms ? S::SelectIrScan : S::CaptureDr;
        case S::CaptureDr:
            return tms ? S::Exit1Dr : S::ShiftDr;
        case S::ShiftDr:
            return tms ? S::Exit1Dr : S::ShiftDr;
        case S::Exit1Dr:
            return tms ? S::UpdateDr : S::PauseDr;
        case S::PauseDr:
            return tms ? S::Exit2Dr : S::PauseDr;
        case S::Exit2Dr:
            return tms ? S::UpdateDr : S::ShiftDr;
        case S::UpdateDr:
            return tms ? S::SelectDrScan : S::RunTestIdle;
        case S::SelectIrScan:
            return tms ? S::TestLogicReset : S::CaptureIr;
        case S::CaptureIr:
            return tms ? S::Exit1Ir : S::ShiftIr;
        case S::ShiftIr:
            return tms ? S::Exit1Ir : S::ShiftIr;
        case S::Exit1Ir:
            return tms ? S::UpdateIr : S::PauseIr;
        case S::PauseIr:
            return tms ? S::Exit2Ir : S::PauseIr;
        case S::Exit2Ir:
            return tms ? S::UpdateIr : S::ShiftIr;
        case S::UpdateIr:
            return tms ? S::SelectDrScan : S::RunTestIdle;
    }
    return S::TestLogicReset;
}

// ---------------------------------------------------------------------------
// The chain

// The devices of a chain and their TAP controllers. Every device starts in
// Test-Logic-Reset with its reset instruction (IDCODE when it has an idcode,
// else BYPASS) and its TDO inactive. All controllers see the same TCK and
// TMS and start and reset together, so they are always in the same state:
// the chain keeps that state once.
//
// Scan log (off by default): a scan begins at Capture-xR and is recorded at
// the falling edge in Update-xR, when its update takes effect, one record per
// device in chain order; a Pause continues the same scan and a reset abandons
// it. An idle record counts the rising edges taken in Run-Test/Idle with TMS
// low (each keeps the controller there): it is written when the chain leaves
// Run-Test/Idle, is reset, or the log is turned off, and runs of no such
// edge are not recorded. A chain of no devices has no controller and logs
// nothing.
class Chain {
  public:
    // Builds the chain of `config`, which must be valid as parse_chain_text
    // checks it; throws std::invalid_argument otherwise.
    explicit Chain(const std::vector<DeviceConfig>& devices);
    explicit Chain(const ChainConfig& config) : Chain(config.devices) {}
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    // A rising TCK edge sampled with these TMS and board TDI levels. In
    // Shift-DR and Shift-IR, the states a long scan spends its time in, it
    // costs a shift per device and no more.
    void rising_edge(bool tms, bool tdi) {
        if (state_ == TapState::ShiftDr && log_ == nullptr) [[likely]] {
            dr_.shift(tdi);
            if (tms) state_ = TapState::Exit1Dr;
            return;
        }
        rising_edge_elsewhere(tms, tdi);
    }
    // A falling TCK edge: updates, then every device drives or releases TDO.
    void falling_edge() {
        if (state_ == TapState::ShiftDr) [[likely]] {
            tdo_ = dr_.bit0();
            return;
        }
        falling_edge_elsewhere();
    }
    // The board's TDO line: the last device's TDO, or `tdi_line` itself for
    // a chain of no devices. An inactive TDO reads as 1.
    bool tdo(bool tdi_line) const { return no_devices_ ? tdi_line : tdo_; }
    // Asynchronous reset (TRST) of every device to Test-Logic-Reset.
    void test_logic_reset();

    std::size_t device_count() const { return devices_.size(); }
    const std::string& device_name(std::size_t device) const;
    TapState state(std::size_t device) const;
    // The opcode in the instruction latch (nullopt: see the top of this file).
    std::optional<std::uint64_t> instruction_opcode(std::size_t device) const;
    // The name of the latched instruction; "BYPASS" for an unlisted opcode.
    const std::string& instruction_name(std::size_t device) const;
    // The data register the latched instruction selects.
    const std::string& selected_register(std::size_t device) const;
    // A data register's parallel value, bit 0 first; nullopt for a name the
    // device does not have.
    std::optional<Bits> register_value(std::size_t device, std::string_view name) const;
    // The same for a register of at most 64 bits; nullopt when longer.
    std::optional<std::uint64_t> register_value_u64(std::size_t device,
                                                    std::string_view name) const;

    // Hands every record to `sink` from now on (null turns the log off).
    // Scans already under way are recorded from their next capture on.
    // Turning the log off or to another sink first writes a Run-Test/Idle
    // run under way to the sink it was going to.
    void set_scan_log(ScanLogSink* sink);
    bool scan_log_enabled() const { return log_ != nullptr; }

  private:
    // A data register's parallel side, one bit per bit.
    struct Register {
        std::string name;
        std::uint32_t length = 0;
        bool updatable = false;            // false: built in, captures a constant
        std::vector<std::uint64_t> value;  // bit i in word i / 64; the bits past length clear
    };

    // A shift register of any length. Shifting moves a head index around a
    // ring instead of moving bits, so a shift costs the same for a register
    // of 65535 bits as for one of one bit.
    struct BitRing {
        std::vector<std::uint64_t> words;
        std::uint32_t length = 1;
        std::uint32_t head = 0;  // where bit 0 is

        bool bit0() const { return ((words[head >> 6] >> (head & 63u)) & 1u) != 0; }
        void shift(bool tdi) {
            // The old bit 0 leaves; the new top bit takes its place in the ring.
            std::uint64_t& word = words[head >> 6];
            const std::uint64_t bit = std::uint64_t{1} << (head & 63u);
            word = (word & ~bit) | (tdi ? bit : 0);
            head = head + 1 == length ? 0 : head + 1;
        }
        // All zeros, `bits` long (at least one), bit 0 at the start.
        void reset(std::uint32_t bits);
        // Bits i to i + count - 1 of the register (count at most 64), bit i
        // lowest.
        std::uint64_t read(std::uint32_t i, unsigned count) const;
        void write(std::uint32_t i, std::uint64_t bits, unsigned count);

      private:
        // Calls run(word, shift, mask, done) for each piece of bits i to
        // i + count - 1 that lies in one word: `mask` at `shift` in
        // words[word], after `done` bits.
        template <class Run>
        void for_each_run(std::uint32_t i, unsigned count, Run&& run) const;
    };

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    struct Instruction {
        std::string name;
        std::uint64_t opcode = 0;
        std::size_t reg = 0;  // index into Device::regs
    };

    struct Device {
        bool tdo = true;
        Register* selected_reg = nullptr;  // regs[selected]
        std::uint32_t dr_offset = 0;       // where its bit 0 is in the chain's DR during a scan
        std::string name;
        unsigned ir_top = 0;  // index of the IR's top bit
        std::uint64_t ir_mask = 0;
        std::uint64_t ir_capture = 0;
        std::uint64_t ir = 0;             // instruction shift register
        std::uint64_t latch = 0;          // instruction latch
        bool latch_has_opcode = true;     // false: IDCODE selected by reset without an opcode
        std::size_t instruction = kNone;  // index into instructions; kNone: not listed
        std::size_t selected = 0;         // index into regs
        std::optional<std::size_t> idcode_reg;
        std::optional<std::uint64_t> idcode_opcode;
        std::vector<Register> regs;  // [0] is BYPASS; never resized once built
        std::vector<Instruction> instructions;

        // The scan under way, while the log is on.
        bool scanning = false;
        ScanRecord scan;

        void reset_latch();
        void load_latch(std::uint64_t opcode);
        void select(std::size_t reg);
    };

    void capture_dr();
    void update_dr();
    void rising_edge_elsewhere(bool tms, bool tdi);
    void falling_edge_elsewhere();
    void log_shift(bool tdi);
    void start_scan(Device& d, ScanRecord::Kind kind);
    void record_scan(Device& d);
    void finish_idle_run();

    std::vector<Device> devices_;
    bool no_devices_ = true;  // devices_.empty(), read with every TDO sample
    TapState state_ = TapState::TestLogicReset;
    // In Shift-DR every device shifts its selected register, each device's
    // TDO feeding the next one's TDI: the chain is one shift register, the
    // selected registers end to end, the last device's bit 0 first. Capture
    // puts it together, update takes it apart again.
    BitRing dr_;
    bool tdo_ = true;          // the last device's TDO
    bool tdo_driven_ = false;  // some device may drive TDO
    ScanLogSink* log_ = nullptr;
    std::uint64_t idle_run_ = 0;
    ScanRecord idle_record_;
};

// ---------------------------------------------------------------------------
// Chain file (TOML)

// Reads the BSDL file a chain file's `bsdl` key names: true with its text,
// or false with `error` set to "PATH: reason".
using BsdlFileReader =
    std::function<bool(const std::string& path, std::string& text, std::string& error)>;

// BSDL files larger than this are refused unread (real ones are well below
// a megabyte).
inline constexpr std::size_t kMaxBsdlFileBytes = std::size_t{16} << 20;

// Reads a chain file. On failure returns nullopt and sets `error` to
// "FILE:LINE: KEY: reason" (a file that is not TOML: "FILE:LINE: reason";
// a file that cannot be read: "FILE: cannot open: reason"). A device with
// `bsdl = "PATH"` is the device of that BSDL file, PATH relative to the
// chain file's folder, with the keys given beside it in place of the
// file's values; a fault of the BSDL file is "FILE:LINE: device[N].bsdl:
// BSDLFILE:LINE: reason". Warnings ("BSDLFILE:LINE: warning: ...") are
// added to `warnings` when it is given.
std::optional<ChainConfig> parse_chain_file(const std::string& path, std::string& error,
                                            std::vector<std::string>* warnings = nullptr);
// The same for text already in memory; `source_name` stands for FILE, and
// BSDL files are read through `read_bsdl` (the disk when it is empty).
std::optional<ChainConfig> parse_chain_text(std::string_view text, const std::string& source_name,
                                            std::string& error,
                                            std::vector<std::string>* warnings = nullptr,
                                            const BsdlFileReader& read_bsdl = {});

// `config` as a chain file with nothing left implicit: every board setting,
// and for each device its name, ir_length, ir_capture, idcode (when it has
// one), usercode, every instruction with all its opcodes and the register
// it selects, and every register with its length. Reading the text back
// gives `config` again.
std::string format_chain_file(const ChainConfig& config);

// The chain built into the executable, from src/sim/default-chain.toml.
std::string_view default_chain_text();
const ChainConfig& default_chain_config();

}  // namespace zok::sim

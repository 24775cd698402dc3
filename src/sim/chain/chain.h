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
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// Scan log

// A bit vector, bit 0 first (for a scan: the first bit shifted).
using Bits = std::vector<bool>;

struct ScanRecord {
    enum class Kind : std::uint8_t { Ir, Dr, Idle };
    Kind kind = Kind::Idle;
    std::size_t device = 0;     // Ir, Dr: index in the chain
    std::string device_name;    // Ir, Dr
    std::string register_name;  // Dr: the data register selected during the scan
    std::uint64_t count = 0;    // Ir, Dr: bits shifted; Idle: rising edges in Run-Test/Idle
    Bits in;                    // Ir, Dr: TDI level at each shift, first bit first
    Bits out;                   // Ir, Dr: bit shifted out toward TDO at each shift

    bool operator==(const ScanRecord&) const = default;
};

// Text form of the scan log, one line per record:
//
//   NAME IR BITS in 0xHEX out 0xHEX
//   NAME DR REGISTER BITS in 0xHEX out 0xHEX
//   idle EDGES
//
// NAME is the device's name, REGISTER the selected data register, BITS the
// number of bits shifted (decimal) and EDGES the number of rising edges the
// chain stayed in Run-Test/Idle (decimal). Each HEX is the bits shifted in or
// out read as one number whose least significant bit is the first bit
// shifted, in upper-case hexadecimal padded with zeros to ceil(BITS / 4)
// digits (at least one digit, so a scan of no bits prints 0x0). Example:
//
//   cpld IR 8 in 0x10 out 0x01
//   cpld DR SCRATCH 64 in 0x0123456789ABCDEF out 0x0000000000000000
//   idle 100
std::string format_scan_record(const ScanRecord& record);
void write_scan_log(std::ostream& out, const std::vector<ScanRecord>& log);

// `bits` as the hexadecimal number of the scan log (without "0x").
std::string bits_to_hex(const Bits& bits);

// ---------------------------------------------------------------------------
// The chain

// The devices of a chain and their TAP controllers. Every device starts in
// Test-Logic-Reset with its reset instruction (IDCODE when it has an idcode,
// else BYPASS) and its TDO inactive.
//
// Scan log (off by default): a scan begins at Capture-xR and is recorded at
// the falling edge in Update-xR, when its update takes effect, one record per
// device in chain order; a Pause continues the same scan and a reset abandons
// it. An idle record counts the rising edges taken in Run-Test/Idle with TMS
// low (each keeps the controller there): it is written when the chain leaves
// Run-Test/Idle or is reset, and runs of no such edge are not recorded. A
// chain of no devices has no controller and logs nothing.
class Chain {
  public:
    // Builds the chain of `config`, which must be valid as parse_chain_text
    // checks it; throws std::invalid_argument otherwise.
    explicit Chain(const std::vector<DeviceConfig>& devices);
    explicit Chain(const ChainConfig& config) : Chain(config.devices) {}

    // A rising TCK edge sampled with these TMS and board TDI levels.
    void rising_edge(bool tms, bool tdi);
    // A falling TCK edge: updates, then every device drives or releases TDO.
    void falling_edge();
    // The board's TDO line: the last device's TDO, or `tdi_line` itself for
    // a chain of no devices. An inactive TDO reads as 1.
    bool tdo(bool tdi_line) const { return devices_.empty() ? tdi_line : devices_.back().tdo; }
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

    // Turning the log on starts with an empty log; scans already under way
    // are recorded from their next capture on. Turning it off closes a
    // Run-Test/Idle run under way and keeps the records made so far.
    void enable_scan_log(bool on);
    bool scan_log_enabled() const { return log_on_; }
    // The records so far, a Run-Test/Idle run still under way included.
    std::vector<ScanRecord> scan_log() const;
    void clear_scan_log();

  private:
    // A shift register with its parallel side. Shifting moves a head index
    // around a ring instead of moving bits, so one shift costs the same for
    // a 65535-bit register as for BYPASS; capture and update are O(length).
    struct Register {
        std::string name;
        std::uint32_t length = 0;
        bool updatable = false;           // false: built in, captures a constant
        std::vector<std::uint8_t> value;  // parallel side, bit i at [i]
        std::vector<std::uint8_t> ring;   // shift register, bit i at [(head + i) % length]
        std::uint32_t head = 0;

        void capture();
        void update();
        bool bit0() const { return ring[head] != 0; }
        void shift(bool tdi) {
            ring[head] = tdi ? 1 : 0;  // old bit 0 leaves, the new top bit takes its cell
            head = head + 1 == length ? 0 : head + 1;
        }
    };

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    struct Instruction {
        std::string name;
        std::uint64_t opcode = 0;
        std::size_t reg = 0;  // index into Device::regs
    };

    struct Device {
        std::string name;
        TapState state = TapState::TestLogicReset;
        bool tdo = true;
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
        std::vector<Register> regs;  // [0] is BYPASS
        std::vector<Instruction> instructions;

        // The scan under way, while the log is on.
        bool scanning = false;
        ScanRecord scan;

        void reset_latch();
        void load_latch(std::uint64_t opcode);
    };

    void finish_idle_run();
    void record_scan(Device& device);

    std::vector<Device> devices_;
    bool log_on_ = false;
    std::uint64_t idle_run_ = 0;
    std::vector<ScanRecord> log_;
};

// ---------------------------------------------------------------------------
// Chain file (TOML)

// Reads a chain file. On failure returns nullopt and sets `error` to
// "FILE:LINE: KEY: reason" (a file that is not TOML: "FILE:LINE: reason";
// a file that cannot be read: "FILE: cannot open: reason").
std::optional<ChainConfig> parse_chain_file(const std::string& path, std::string& error);
// The same for text already in memory; `source_name` stands for FILE.
std::optional<ChainConfig> parse_chain_text(std::string_view text, const std::string& source_name,
                                            std::string& error);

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

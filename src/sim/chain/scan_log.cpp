#include <ostream>

#include "sim/chain/chain.h"

namespace zok::sim {

std::string bits_to_hex(const Bits& bits) {
    const std::size_t digits = bits.empty() ? 1 : (bits.size() + 3) / 4;
    std::string text(digits, '0');
    for (std::size_t d = 0; d < digits; ++d) {
        unsigned nibble = 0;
        for (std::size_t b = 0; b < 4 && d * 4 + b < bits.size(); ++b) {
            if (bits[d * 4 + b]) nibble |= 1U << b;
        }
        // The first bit shifted is the least significant, so it ends up last.
        text[digits - 1 - d] = "0123456789ABCDEF"[nibble];
    }
    return text;
}

std::string format_scan_record(const ScanRecord& record) {
    if (record.kind == ScanRecord::Kind::Idle) return "idle " + std::to_string(record.count);
    std::string line = record.device_name;
    if (record.kind == ScanRecord::Kind::Ir) {
        line += " IR ";
    } else {
        line += " DR ";
        line += record.register_name;
        line += ' ';
    }
    line += std::to_string(record.count);
    line += " in 0x";
    line += bits_to_hex(record.in);
    line += " out 0x";
    line += bits_to_hex(record.out);
    return line;
}

void write_scan_log(std::ostream& out, const std::vector<ScanRecord>& log) {
    for (const ScanRecord& record : log)
        out << format_scan_record(record) << '\n';
}

}  // namespace zok::sim

#include "zokformat/program.h"

#include "core/opcodes.h"
#include "zokformat/table.h"

namespace zok::format {

std::vector<EscapeSite> escape_sites(const Op& repeat, bool compressed) {
    std::vector<EscapeSite> sites;
    if (repeat.body_raw) return sites;
    for (const Op& op : repeat.body) {
        const OpcodeInfo* info = opcode_info(op.code);
        if (op.raw || info == nullptr || op.numbers.empty()) continue;
        const std::size_t n = data_bytes(op.numbers[0].low16());
        if (info->operands == Operands::pattern && op.pattern.escaped)
            sites.push_back({&op, nullptr, n, op.pattern.data.size(), false});
        if (info->operands != Operands::scan) continue;
        for (const ScanOperand& operand : op.operands)
            if (!operand.raw && operand.field.escaped)
                sites.push_back({&op, &operand, n, operand.field.data.size(), compressed});
    }
    return sites;
}

}  // namespace zok::format

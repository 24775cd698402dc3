// SPDX-License-Identifier: Apache-2.0
#include "zokformat/program.h"

#include "core/opcodes.h"
#include "zokformat/table.h"

namespace zok::format {

void reset(DataField& field) {
    field.data.clear();
    field.stored.clear();
    field.choice = {};
    field.escaped = false;
}

// Every field of Op needs its line here, or the next opcode read into the same object inherits the
// old value.
void reset(Op& op) {
    op.offset = 0;
    op.code = 0;
    op.byte = 0;
    op.numbers.clear();
    op.text.clear();
    reset(op.pattern);
    op.terminator = ENDDATA;
    op.operands.clear();
    op.body.clear();
    op.body_offset = op.body_size = 0;
    op.body_rest.clear();
    op.body_raw = false;
    op.body_raw_reason.clear();
    op.passes.clear();
    op.complete = true;
    op.raw = false;
    op.raw_bytes.clear();
    op.line = op.column = 0;
}

std::string site_label(const EscapeSite& site) {
    const OpcodeInfo* info = opcode_info(site.op_code);
    std::string label = site.operand != 0 ? upper(operand_name(site.operand)) + " of " : "";
    label.append(info != nullptr ? upper(info->name) : hex(site.op_code, 2));
    label.append(site.operand != 0 ? " at " : " pattern at ").append(hex(site.op_offset));
    return label;
}

std::vector<EscapeSite> escape_sites(const Op& repeat, bool compressed) {
    std::vector<EscapeSite> sites;
    // A raw body holds bytes instead of opcodes and never runs, so no pass reads data for it.
    if (repeat.body_raw) return sites;
    for (const Op& op : repeat.body) {
        const OpcodeInfo* info = opcode_info(op.code);
        if (op.raw || info == nullptr || op.numbers.empty()) continue;
        const std::size_t n = data_bytes(op.numbers[0].low16());
        if (info->operands == Operands::pattern && op.pattern.escaped)
            sites.push_back({n, op.pattern.data.size(), false, op.code, op.offset, 0});
        // Patterns were pushed above with compressed false, since their data is plain even when
        // scan operands carry an encoding byte.
        if (info->operands != Operands::scan) continue;
        for (const ScanOperand& operand : op.operands)
            if (!operand.raw && operand.field.escaped)
                sites.push_back(
                    {n, operand.field.data.size(), compressed, op.code, op.offset, operand.code});
    }
    return sites;
}

}  // namespace zok::format

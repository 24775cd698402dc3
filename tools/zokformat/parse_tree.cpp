// SPDX-License-Identifier: Apache-2.0
// parse_program: the streaming parser's opcodes gathered into one Program.
#include <algorithm>

#include "zokformat/parser.h"

namespace zok::format {

namespace {

// Builds the tree from the parser's calls. Entry d of lists_ is the list that takes the opcodes of
// depth d: entry 0 is the program body, entry d + 1 the body of the last construct begun at depth
// d.
class TreeBuilder final : public ParseHandler {
  public:
    explicit TreeBuilder(Program& program) : lists_{&program.body}, program_(program) {}

    void op(const Op& op, int depth) override { list(depth).push_back(op); }
    void scan_begin(const Op& scan, int depth) override { list(depth).push_back(scan); }
    void scan_operand(const ScanOperand& operand, int depth) override {
        list(depth).back().operands.push_back(operand);
    }
    void body_begin(const Op& construct, int depth) override {
        std::vector<Op>& ops = list(depth);
        ops.push_back(construct);
        // Setting the size to depth + 2 drops the lists of an earlier construct that went deeper.
        // The entries point into vector elements, which push_back may move, so the pointer for
        // depth + 1 is taken after the push, and the next body_begin renews it before anything
        // goes deeper again.
        lists_.resize(static_cast<std::size_t>(depth) + 2);
        lists_.back() = &ops.back().body;
    }
    void body_raw(const Op&, std::span<const std::uint8_t> bytes, const std::string& reason,
                  int depth) override {
        Op& construct = list(depth).back();
        construct.body_raw = true;
        construct.body_raw_reason = reason;
        construct.body_rest.assign(bytes.begin(), bytes.end());
    }
    void body_rest(const Op&, std::span<const std::uint8_t> bytes, FileOffset, int depth) override {
        list(depth).back().body_rest.assign(bytes.begin(), bytes.end());
    }
    void pass_begin(const Op&, std::size_t, int depth) override {
        list(depth).back().passes.emplace_back();
    }
    void portion(const Portion& portion, const EscapeSite&, int depth) override {
        list(depth).back().passes.back().portions.push_back(portion);
    }
    void trailing(std::span<const std::uint8_t> bytes, FileOffset) override {
        program_.trailing.insert(program_.trailing.end(), bytes.begin(), bytes.end());
    }

    // Scans and constructs learn that they were cut short only at the end.
    static void mark_incomplete(std::vector<Op>& ops, const ParseSummary& summary) {
        // Opcodes inside bodies carry file offsets too, so one flat list of offsets serves all
        // depths. A scan or construct was copied into the tree when it began, before its failure
        // was known.
        for (Op& op : ops) {
            if (summary.is_incomplete(op.offset)) op.complete = false;
            mark_incomplete(op.body, summary);
        }
    }

  private:
    std::vector<Op>& list(int depth) { return *lists_[static_cast<std::size_t>(depth)]; }

    std::vector<std::vector<Op>*> lists_;
    Program& program_;
};

}  // namespace

ParseResult parse_program(std::span<const std::uint8_t> file) {
    ParseResult result;
    TreeBuilder builder(result.program);
    ByteInput in(file);
    in.keep_crc();
    // keep_crc has to come before this call, which reads the input. The lists in builder point
    // into result.program, so that must stay in place until parsing is over.
    const ParseSummary summary = parse_stream(in, builder);
    TreeBuilder::mark_incomplete(result.program.body, summary);
    result.program.header = summary.header;
    result.size = file.size();
    result.word_read = summary.word_read;
    result.tag_read = summary.tag_read;
    result.leading_read = summary.leading_read;
    if (summary.word_read) result.computed_word = in.crc();
    result.trailing_offset = summary.trailing_offset;
    result.error = summary.error;
    return result;
}

}  // namespace zok::format

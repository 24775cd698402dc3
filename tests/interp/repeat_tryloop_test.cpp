// SPDX-License-Identifier: Apache-2.0
// Repeat blocks and try-loops: passes, tries, the data each pass streams
// from under the block, nesting, and what the engine is left with.
#include "interp/repeat_tryloop.h"

#include <gtest/gtest.h>

#include <string>

#include "core/opcodes.h"
#include "support/program_builder.h"
#include "support/sim_fixture.h"
#include "support/slow_device.h"
#include "support/trace_decoder.h"

namespace zok::test {
namespace {

class Constructs : public SimFixture {
  protected:
    ResultCode run(const Bytes& opcodes, std::uint8_t leading = 0xF2) {
        start_trace();
        return dispatch_bytes(cat({{leading}, opcodes, {ENDFILE}}));
    }
    std::size_t clocks() { return rising_edges(trace()).size(); }
    std::string tdi() { return tdi_levels(rising_edges(trace())); }

    // The TDI levels of the data of successive 8-bit SDRs that start and end
    // in Pause-DR: 11 edges each, the data on edges 2 to 9.
    std::vector<std::string> sdr8_data() {
        const std::string levels = tdi();
        std::vector<std::string> out;
        for (std::size_t at = 0; at + 11 <= levels.size(); at += 11)
            out.push_back(levels.substr(at + 2, 8));
        return out;
    }
    void expect_constructs_closed() {
        EXPECT_EQ(engine.scan_flags & (SCAN_FROM_BLOCK | SCAN_FROM_TRYLOOP), 0);
        EXPECT_EQ(engine.flow_flags & FLOW_IN_REPEAT, 0);
        EXPECT_FALSE(engine.repeat_running);
        EXPECT_FALSE(engine.tryloop_running);
    }
};

Bytes blocksize(std::size_t size) {
    return cat({{BLOCKSIZE, BLOCKSIZE_SUBCODE}, number(static_cast<std::uint32_t>(size))});
}

// BLOCKSIZE and REPEAT with the body, then what follows the block.
Bytes repeat(std::uint16_t passes, const Bytes& body, const Bytes& after = {}) {
    return cat({blocksize(body.size()), {REPEAT}, number(passes), body, after});
}

Bytes tryloop(std::uint16_t tries, const Bytes& body) {
    return cat({{TRYLOOP}, number(tries), number(static_cast<std::uint32_t>(body.size())), body});
}

std::string bits8(std::uint8_t byte) {
    std::string s;
    for (int b = 7; b >= 0; --b)
        s += ((byte >> b) & 1) != 0 ? '1' : '0';
    return s;
}

TEST_F(Constructs, BlockRunsItsPassesFromMemory) {
    EXPECT_EQ(run(repeat(4, {CLOCKS, 0x05, ENDBLOCK})), RESULT_PASS);
    EXPECT_EQ(clocks(), 20u);
    EXPECT_EQ(engine.repeat_index, 4);
    EXPECT_EQ(engine.block_pos, 3);
    expect_constructs_closed();
}

TEST_F(Constructs, ZeroPassesConsumeTheBodyOnly) {
    EXPECT_EQ(run(repeat(0, {CLOCKS, 0x05, ENDBLOCK}, {CLOCKS, 0x01})), RESULT_PASS);
    EXPECT_EQ(clocks(), 1u);
    EXPECT_EQ(engine.repeat_index, 0);
}

TEST_F(Constructs, MalformedBlocksRunNoPass) {
    const Bytes cases[] = {
        repeat(2, {CLOCKS, 0x05, ENDFILE}),               // not ending with ENDBLOCK
        repeat(2, {}),                                    // empty
        cat({{REPEAT, 0x02}, {CLOCKS, 0x01, ENDBLOCK}}),  // no BLOCKSIZE in this file
    };
    for (const Bytes& body : cases) {
        EXPECT_EQ(run(body), RESULT_FILE_ERROR);
        EXPECT_EQ(clocks(), 0u);
        expect_constructs_closed();
    }
}

TEST_F(Constructs, BlockSizeFromAnEarlierFileIsNoBuffer) {
    engine.block_size = 3;  // carried over; the buffer went with that file
    EXPECT_EQ(run({REPEAT, 0x01, CLOCKS, 0x01, ENDBLOCK}), RESULT_FILE_ERROR);
    EXPECT_EQ(clocks(), 0u);
}

TEST_F(Constructs, ShlMovesTheTdiBitOnePositionEachPass) {
    engine.current_state = DRPAUSE;
    ASSERT_EQ(run(repeat(4, {SHL, 0x01, SDR, 0x08, TDI, 0x01, ENDDATA, ENDBLOCK})), RESULT_PASS);
    EXPECT_EQ(sdr8_data(),
              (std::vector<std::string>{"00000001", "00000010", "00000100", "00001000"}));
    EXPECT_EQ(engine.shift_count, 3);
}

TEST_F(Constructs, EscapedDataIsReadPassByPassAfterTheBlock) {
    engine.current_state = DRPAUSE;
    // Plain data: the escape may stand at any byte; compressed: in place of
    // the encoding byte, with each portion in its own encoding.
    const Bytes plain =
        repeat(3, {SDR, 0x08, TDI, FILE_ESCAPE, ENDDATA, ENDBLOCK}, {0xA1, 0xB2, 0xC3});
    const Bytes compressed = repeat(3, {SDR, 0x08, TDI, FILE_ESCAPE, ENDDATA, ENDBLOCK},
                                    {0x00, 0xA1, 0x01, 0xB2, 0xFF, 0xC3, 0x00});
    for (const auto& [body, leading] :
         {std::pair{plain, std::uint8_t{0xF2}}, std::pair{compressed, std::uint8_t{0xF1}}}) {
        engine.current_state = DRPAUSE;
        ASSERT_EQ(run(cat({body, {PRINT, 0x00}}), leading), RESULT_PASS);
        // Compressed portions: plain, zero runs, and a bit map of fill 0xC3.
        EXPECT_EQ(sdr8_data(), (std::vector<std::string>{bits8(0xA1), bits8(0xB2), bits8(0xC3)}));
    }
}

sim::ChainConfig one_device() {
    sim::ChainConfig config;
    sim::DeviceConfig device;
    device.name = "dev";
    device.ir_length = 4;
    device.idcode = 0x0000ABCD;
    config.devices.push_back(device);
    return config;
}

TEST_F(Constructs, FailingPassEndsTheBlockBeforeItsData) {
    use_chain(one_device());
    engine.end_dr_state = IDLE;
    // Pass 2 expects a wrong IDCODE; pass 3's portion is never read.
    const Bytes after = cat({lsb_first(0xABCD, 16), lsb_first(0xABCC, 16), lsb_first(0xABCD, 16)});
    EXPECT_EQ(run(repeat(3, {SDR, 0x10, TDO, FILE_ESCAPE, ENDDATA, ENDBLOCK}, after)),
              RESULT_VERIFY_FAIL);
    EXPECT_EQ(engine.repeat_index, 2);
    EXPECT_EQ(engine.block_pos, 5);
    expect_constructs_closed();
}

TEST_F(Constructs, PositiveResultEndsOnlyItsPass) {
    use_chain(one_device());
    engine.end_dr_state = IDLE;
    const Bytes body =
        cat({{UCODECHECK, SDR, 0x10, TDO}, lsb_first(0xABCD, 16), {ENDDATA, ENDBLOCK}});
    StdoutCapture out;
    EXPECT_EQ(run(repeat(2, body)), RESULT_USERCODE_MATCH);
    EXPECT_EQ(engine.repeat_index, 2);
}

TEST_F(Constructs, TryloopStopsAtTheFirstTryThatDoesNotFail) {
    const Bytes compare = {SDR, 0x08, TDO, 0x00, ENDDATA};
    struct Case {
        const char* label;
        int failures;
        std::uint16_t tries;
        Bytes body;
        ResultCode result;
        int captures;
    };
    const Case cases[] = {
        {"FirstTryPasses", 0, 5, cat({compare, {ENDBLOCK}}), RESULT_PASS, 1},
        {"AllTriesFail", 10, 3, cat({compare, {ENDBLOCK}}), RESULT_VERIFY_FAIL, 3},
        {"PositiveResultStops", 1, 4, cat({compare, {UCODECHECK}, compare, {ENDBLOCK}}),
         RESULT_USERCODE_MATCH, 3},
        {"NoTries", 0, 0, cat({compare, {ENDBLOCK}}), RESULT_PASS, 0},
        {"BodyWithoutEndblockFailsEveryTry", 0, 2, compare, RESULT_FILE_ERROR, 2},
    };
    for (const Case& c : cases) {
        SlowDevice device(c.failures);
        make_board(sim::BoardConfig{}, &device);
        engine.current_state = RESET;
        engine.end_dr_state = IDLE;
        StdoutCapture out;
        EXPECT_EQ(run(cat({tryloop(c.tries, c.body), {CLOCKS, 0x00}})), c.result) << c.label;
        EXPECT_EQ(device.captures, c.captures) << c.label;
        EXPECT_EQ(engine.tryloop_size, c.body.size()) << c.label;
        expect_constructs_closed();
    }
}

TEST_F(Constructs, TryloopInsideABlockIsCopiedEveryPass) {
    const Bytes body = cat({tryloop(1, {CLOCKS, 0x02, ENDBLOCK}), {CLOCKS, 0x01, ENDBLOCK}});
    EXPECT_EQ(run(repeat(2, body)), RESULT_PASS);
    EXPECT_EQ(clocks(), 6u);
    EXPECT_EQ(engine.repeat_index, 2);
    expect_constructs_closed();
}

TEST_F(Constructs, BlockInsideATryloopStreamsFromTheTryloopBody) {
    engine.current_state = DRPAUSE;
    const Bytes inner = repeat(2, {SDR, 0x08, TDI, FILE_ESCAPE, ENDDATA, ENDBLOCK}, {0x3C, 0x5A});
    EXPECT_EQ(run(cat({tryloop(1, cat({inner, {ENDBLOCK}})), {0x05}})), RESULT_PASS);
    EXPECT_EQ(sdr8_data(), (std::vector<std::string>{bits8(0x3C), bits8(0x5A)}));
    expect_constructs_closed();
}

TEST_F(Constructs, DeeperNestingIsRefused) {
    const Bytes clocks1 = {CLOCKS, 0x01, ENDBLOCK};
    const Bytes cases[] = {
        // BLOCKSIZE or REPEAT while a block runs, also inside a try-loop in it.
        repeat(1, cat({blocksize(3), {ENDBLOCK}})),
        repeat(1, {REPEAT, 0x01, ENDBLOCK}),
        repeat(1, cat({tryloop(1, cat({blocksize(3), {ENDBLOCK}})), {ENDBLOCK}})),
        // The flag bit that SETFLAGS and CLEARFLAGS reach does not count.
        repeat(1, cat({{CLEARFLAGS, FLOW_IN_REPEAT}, blocksize(3), {ENDBLOCK}})),
        // TRYLOOP while a try-loop runs, also inside a block in it.
        tryloop(1, cat({tryloop(1, clocks1), {ENDBLOCK}})),
        tryloop(1, cat({repeat(1, cat({tryloop(1, clocks1), {ENDBLOCK}})), {ENDBLOCK}})),
    };
    for (const Bytes& body : cases) {
        EXPECT_EQ(run(body), RESULT_FILE_ERROR);
        EXPECT_EQ(clocks(), 0u);
        expect_constructs_closed();
    }
}

TEST_F(Constructs, ABlockInATryloopMayBeSizedThere) {
    EXPECT_EQ(run(tryloop(2, cat({repeat(3, {CLOCKS, 0x01, ENDBLOCK}), {ENDBLOCK}}))), RESULT_PASS);
    EXPECT_EQ(clocks(), 3u);
}

}  // namespace
}  // namespace zok::test

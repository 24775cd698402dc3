#include "jtag/tap.h"

#include "board/gpio.h"
#include "jtag/clock.h"

namespace zok {

namespace {

// The sixteen IEEE 1149.1 controller states, only to find walks the table
// does not hold.
enum Ieee : std::uint8_t {
    TLR,
    RTI,
    SEL_DR,
    CAP_DR,
    SH_DR,
    EX1_DR,
    PAUSE_DR,
    EX2_DR,
    UPD_DR,
    SEL_IR,
    CAP_IR,
    SH_IR,
    EX1_IR,
    PAUSE_IR,
    EX2_IR,
    UPD_IR,
    IEEE_COUNT
};

// next_state[s][tms]
constexpr std::uint8_t next_state[IEEE_COUNT][2] = {
    {RTI, TLR},         {RTI, SEL_DR},      {CAP_DR, SEL_IR},   {SH_DR, EX1_DR},
    {SH_DR, EX1_DR},    {PAUSE_DR, UPD_DR}, {PAUSE_DR, EX2_DR}, {SH_DR, UPD_DR},
    {RTI, SEL_DR},      {CAP_IR, TLR},      {SH_IR, EX1_IR},    {SH_IR, EX1_IR},
    {PAUSE_IR, UPD_IR}, {PAUSE_IR, EX2_IR}, {SH_IR, UPD_IR},    {RTI, SEL_DR},
};

constexpr std::uint8_t ieee_of[TAP_STATE_COUNT] = {TLR,   RTI,   PAUSE_IR, PAUSE_DR,
                                                   SH_IR, SH_DR, CAP_DR};

// Breadth-first search that tries TMS 0 before 1: the first path to reach a
// state is the shortest, and the smallest among the shortest.
constexpr Walk shortest_walk(std::uint8_t from, std::uint8_t to) {
    std::uint8_t pattern[IEEE_COUNT] = {};
    std::uint8_t length[IEEE_COUNT] = {};
    bool seen[IEEE_COUNT] = {};
    std::uint8_t queue[IEEE_COUNT] = {};
    unsigned head = 0;
    unsigned tail = 0;
    queue[tail++] = from;
    seen[from] = true;
    // A walk to the state it starts from (only RESET asks for one) needs at
    // least one clock, so the start is searched from its successors.
    if (from == to) seen[from] = false;
    while (head < tail) {
        std::uint8_t s = queue[head++];
        for (std::uint8_t tms = 0; tms < 2; ++tms) {
            std::uint8_t n = next_state[s][tms];
            if (seen[n]) continue;
            seen[n] = true;
            length[n] = static_cast<std::uint8_t>(length[s] + 1);
            pattern[n] = static_cast<std::uint8_t>(pattern[s] | (tms << (8 - length[n])));
            if (n == to) return Walk{pattern[n], length[n]};
            queue[tail++] = n;
        }
    }
    return Walk{0, 0};
}

constexpr auto walk_matrix = [] {
    std::array<std::array<Walk, TAP_STATE_COUNT>, TAP_STATE_COUNT> walks{};
    for (std::uint8_t from = 0; from < TAP_STATE_COUNT; ++from) {
        for (std::uint8_t to = 0; to < TAP_STATE_COUNT; ++to) {
            walks[from][to] = shortest_walk(ieee_of[from], ieee_of[to]);
        }
    }
    // The table's own entries win; the search order keeps the first match.
    for (std::size_t i = transition_table.size(); i-- > 0;) {
        const Transition& t = transition_table[i];
        walks[t.from][t.to] = Walk{t.pattern, t.clocks};
    }
    return walks;
}();

}  // namespace

Walk walk_for(TapState from, TapState to) {
    if (from >= TAP_STATE_COUNT || to >= TAP_STATE_COUNT) return Walk{0, 0};
    return walk_matrix[from][to];
}

void tap_goto(TapState target) {
    if (engine.current_state == target && target != RESET) return;
    const Walk walk = walk_for(engine.current_state, target);
    engine.current_state = target;
    for (unsigned i = 0; i < walk.clocks; ++i) {
        pin_write(ROLE_TMS, static_cast<std::uint8_t>((walk.pattern >> (7 - i)) & 1u));
        pulse_tck();
    }
    pin_write(ROLE_TDI, 0);
    pin_write(ROLE_TMS, 0);
}

void tap_reset() {
    tap_goto(RESET);
}

void tap_reset_and_wait() {
    tap_goto(RESET);
    wait_delay(1000);
}

}  // namespace zok

// The chain file reader on arbitrary text; a chain it accepts must build and
// run.
#include <string>
#include <string_view>

#include "sim/chain/chain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto config = zok::sim::parse_chain_text(text, "fuzz.toml", error);
    if (!config) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    zok::sim::Chain chain(*config);
    zok::sim::ScanLogCollector log;
    chain.set_scan_log(&log);
    // Reset, then walk into Shift-IR and Shift-DR and shift through.
    bool tdi = false;
    for (std::size_t i = 0; i < 64; ++i) {
        const bool tms = i < 5 || i == 6 || i == 7 || i == 20 || i == 21 || i == 22 || i == 40;
        tdi = !tdi;
        chain.rising_edge(tms, tdi);
        chain.falling_edge();
        (void)chain.tdo(tdi);
    }
    chain.set_scan_log(nullptr);
    (void)log.text();
    return 0;
}

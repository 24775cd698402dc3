#include "sim/trace.h"

#include <cinttypes>

namespace zok::sim {

void trace_msr(std::FILE* out, const char* kind, std::uint32_t reg, std::uint64_t value) {
    std::fprintf(out, "%s %08" PRIX32 " %016" PRIX64 "\n", kind, reg, value);
}

void trace_port(std::FILE* out, const char* kind, std::uint16_t port, std::uint32_t value) {
    std::fprintf(out, "%s %04X %08" PRIX32 "\n", kind, static_cast<unsigned>(port), value);
}

}  // namespace zok::sim

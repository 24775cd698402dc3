// SPDX-License-Identifier: Apache-2.0
#include "bench_files.h"

#include <algorithm>
#include <cstdio>

#include "support/process_temp_dir.h"

namespace zok::bench {

namespace {

using test::append;

// Builds program files in memory as byte vectors and writes them out for the benchmarks. The scan
// builders derive the TDO to expect from the TDI data, then hand both and a mask to one shared
// function that repeats the scan and seals the body. The comment builder instead fills an exact
// byte budget. Varied data comes from a seeded generator, so repeated calls give the same bytes. A
// failed write shows as an empty path.
constexpr std::uint8_t COMMENT = 0x64;
constexpr std::uint8_t NOP = 0x05;
constexpr std::size_t HEADER = 3 + 8;  // marker, integrity word, tag

}  // namespace

const char* bench_file_dir() {
    return test::process_temp_dir_in(ZOK_BENCH_FILES_DIR);
}

namespace {

std::string write_file(const std::string& name, const void* data, std::size_t size) {
    const char* dir = bench_file_dir();
    if (dir == nullptr) return "";
    const std::string path = std::string(dir) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return "";
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose runs before ok is looked at, so a short write still closes the file. Its own result
    // counts too, since buffered bytes may only be written, and fail, at that point.
    return std::fclose(f) == 0 && ok ? path : "";
}

}  // namespace

std::string write_program_file(const std::string& name, const Bytes& bytes) {
    return write_file(name, bytes.data(), bytes.size());
}

std::string write_text_file(const std::string& name, const std::string& text) {
    return write_file(name, text.data(), text.size());
}

Bytes varied_bytes(std::size_t count, std::uint32_t seed) {
    Bytes out;
    out.reserve(count);
    // Setting the low bit keeps the state from being zero, which the shifts and XORs would never
    // leave. It also makes seeds 20 and 21 give the same bytes.
    std::uint32_t x = seed | 1u;
    for (std::size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.push_back(static_cast<std::uint8_t>(x >> 24));
    }
    return out;
}

namespace {

// The three IDCODEs of the default chain as they come out first in Shift-DR
// after Capture-DR: 96 bits, twelve whole bytes.
constexpr std::size_t IDCODE_BYTES = 12;

Bytes expected_after_idcodes(const Bytes& tdi) {
    Bytes tdo(tdi.size(), 0x00);
    const Bytes idcodes = test::lsb_first(0x2B3C4D5F3C4D5E6Full, 64);
    std::copy(idcodes.begin(), idcodes.end(), tdo.begin());
    const Bytes cpld = test::lsb_first(0x1A2B3C4D, 32);
    std::copy(cpld.begin(), cpld.end(), tdo.begin() + 8);
    // Needs at least IDCODE_BYTES of TDI. The last 12 bytes do not come out within the scan: of
    // 8192, the first 8180 land at offsets 12 to 8191.
    std::copy(tdi.begin(), tdi.end() - IDCODE_BYTES, tdo.begin() + IDCODE_BYTES);
    return tdo;
}

Bytes long_sdr_scans(unsigned scans, const Bytes& tdi, const Bytes& tdo, const Bytes& mask) {
    // UNCOMPRESSED, ENDDR IDLE: every scan passes Capture-DR and sees the
    // IDCODEs again.
    Bytes body = test::cat({{0xF2, 0x02, 0x01, 0x19}, test::number(LONG_SDR_BITS)});
    for (unsigned k = 0; k < scans; ++k) {
        append(body, test::cat({{0x12},
                                test::number(LONG_SDR_BITS),
                                {0x13},
                                tdi,
                                {0x14},
                                tdo,
                                {0x15},
                                mask,
                                {0x70}}));
    }
    body.push_back(0x7F);
    return test::sealed_file(body);
}

}  // namespace

Bytes long_sdr_tdi(bool random) {
    constexpr std::size_t bytes = (LONG_SDR_BITS + 7) / 8;
    return random ? varied_bytes(bytes, 0x6A09E667) : Bytes(bytes, 0x00);
}

Bytes long_sdr_file(unsigned scans) {
    const Bytes tdi = long_sdr_tdi(false);
    Bytes mask(tdi.size(), 0xFF);
    std::fill(mask.begin(), mask.begin() + IDCODE_BYTES, 0x00);
    return long_sdr_scans(scans, tdi, expected_after_idcodes(tdi), mask);
}

Bytes long_sdr_random_file(unsigned scans) {
    const Bytes tdi = long_sdr_tdi(true);
    return long_sdr_scans(scans, tdi, expected_after_idcodes(tdi), Bytes(tdi.size(), 0xFF));
}

// The sizes are unsigned, so a total below 13 would wrap. At 13, `left` is 0 and the loop is
// skipped.
Bytes comment_file(std::size_t total) {
    const Bytes text = varied_bytes(65535, 0x2545F491);
    Bytes body;
    body.reserve(total - HEADER);
    body.push_back(0xF2);  // UNCOMPRESSED
    // What is left for comments once the leading byte and ENDFILE are in.
    std::size_t left = total - HEADER - 2;
    while (left > 0) {
        std::size_t length = 0;
        bool fits = false;
        // The longest comment whose opcode, length and text fill `left`.
        for (std::size_t n = 3; n >= 1 && !fits; --n) {
            if (left < 1 + n) continue;
            length = left - 1 - n;
            if (length > 65535) length = 65535;
            // Tested after the cap, which can change how many bytes the length takes. A match
            // means 1 + n + length is at most `left`, so the subtraction below cannot wrap.
            fits = test::number(static_cast<std::uint32_t>(length)).size() == n;
        }
        // Taken whenever no n matches. With `left` at 1 that is certain, as a comment needs an
        // opcode and a length byte.
        if (!fits) {  // one byte left: a NOP
            body.push_back(NOP);
            --left;
            continue;
        }
        body.push_back(COMMENT);
        append(body, test::number(static_cast<std::uint32_t>(length)));
        body.insert(body.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
        left -= 1 + test::number(static_cast<std::uint32_t>(length)).size() + length;
    }
    body.push_back(0x7F);  // ENDFILE
    return test::sealed_file(body);
}

}  // namespace zok::bench

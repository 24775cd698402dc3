#include "bench_files.h"

#include <cstdio>

#include "support/process_temp_dir.h"

namespace zok::bench {

namespace {

using test::append;

constexpr std::uint8_t COMMENT = 0x64;
constexpr std::uint8_t NOP = 0x05;
constexpr std::size_t HEADER = 3 + 8;  // marker, integrity word, tag

}  // namespace

std::string write_program_file(const std::string& name, const Bytes& bytes) {
    const char* dir = test::process_temp_dir();
    if (dir == nullptr) return "";
    const std::string path = std::string(dir) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return "";
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok ? path : "";
}

Bytes varied_bytes(std::size_t count, std::uint32_t seed) {
    Bytes out;
    out.reserve(count);
    std::uint32_t x = seed | 1u;
    for (std::size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.push_back(static_cast<std::uint8_t>(x >> 24));
    }
    return out;
}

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
            fits = test::number(static_cast<std::uint32_t>(length)).size() == n;
        }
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

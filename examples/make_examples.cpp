// Writes the example program files from the commented byte listings below,
// so every byte of examples/*.zok can be read and checked here.
//
//   make-examples DIR    writes DIR/demo.zok
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The body as it is listed: opcodes, operand bytes, numbers and text.
struct Listing {
    Bytes bytes;
    void op(std::initializer_list<std::uint8_t> b) { bytes.insert(bytes.end(), b); }
    // A count, length or size: 7-bit groups, least significant first.
    void number(std::uint32_t value) {
        do {
            auto group = static_cast<std::uint8_t>(value & 0x7F);
            value >>= 7;
            bytes.push_back(static_cast<std::uint8_t>(group | (value != 0 ? 0x80 : 0)));
        } while (value != 0);
    }
    void text(const std::string& s) {
        number(static_cast<std::uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
};

// The integrity word over everything after it: CRC-16, polynomial 0x8005,
// initial 0, no reflection, no final XOR, with its 16 bits reversed.
std::uint16_t integrity_word(const Bytes& bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int i = 0; i < 8; ++i) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        }
    }
    std::uint16_t reversed = 0;
    for (int i = 0; i < 16; ++i)
        reversed = static_cast<std::uint16_t>(reversed | (((crc >> i) & 1) << (15 - i)));
    return reversed;
}

// Header with integrity word and the tag "____12.1", then the body.
Bytes sealed(const Listing& body) {
    const std::string tag = "____12.1";
    Bytes rest(tag.begin(), tag.end());
    rest.insert(rest.end(), body.bytes.begin(), body.bytes.end());
    const std::uint16_t word = integrity_word(rest);
    Bytes file = {0x65, static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

// TAP state codes and opcodes used below.
constexpr std::uint8_t RESET = 0, IDLE = 1, IRPAUSE = 2, DRPAUSE = 3;
constexpr std::uint8_t UNCOMPRESSED = 0xF2, FREQUENCY = 0x0B, STATE = 0x10, DELAY = 0x1A,
                       CLOCKS = 0x1B, PRINT = 0x63, ENDFILE = 0x7F;

// demo.zok: walks the TAP through its stable states, runs TCK in
// Run-Test/Idle and waits, printing what it does. It shifts no data, so it
// passes on any chain.
Bytes demo() {
    Listing b;
    b.op({UNCOMPRESSED});  // plain scan data (none here)
    b.op({PRINT});
    b.text("demo: TCK at 1 MHz, walking the TAP");
    b.op({FREQUENCY});
    b.number(1000000);    // 1 MHz in Hz
    b.op({STATE, IDLE});  // Test-Logic-Reset -> Run-Test/Idle
    b.op({CLOCKS});
    b.number(100);           // 100 TCK cycles in Run-Test/Idle
    b.op({STATE, DRPAUSE});  // through Capture-DR to Pause-DR
    b.op({STATE, IRPAUSE});  // through Update-DR and Capture-IR
    b.op({STATE, IDLE});     // through Update-IR
    b.op({PRINT});
    b.text("demo: waiting 5 ms, then 2000 us");
    b.op({DELAY});
    b.number(0x8000 | 5);  // bit 15 set: 5 milliseconds
    b.op({DELAY});
    b.number(2000);        // 2000 microseconds
    b.op({STATE, RESET});  // back to Test-Logic-Reset
    b.op({PRINT});
    b.text("demo: done");
    b.op({ENDFILE});
    return sealed(b);
}

bool write(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-examples DIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    if (!write(dir + "/demo.zok", demo())) {
        std::fprintf(stderr, "make-examples: cannot write %s/demo.zok\n", dir.c_str());
        return 1;
    }
    return 0;
}

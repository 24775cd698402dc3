// Writes the example program files from the commented byte listings below,
// so every byte of examples/*.zok can be read and checked here.
//
//   make-examples DIR    writes the example program files into DIR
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
    // A bit string of `bits` bits from a number given in 32-bit words, least
    // significant word first, whose least significant bit is the first bit
    // shifted: bit i goes to bit 7 - i % 8 of byte i / 8.
    void bits_of(const std::vector<std::uint32_t>& words, unsigned bits) {
        for (unsigned k = 0; k < (bits + 7) / 8; ++k) {
            std::uint8_t byte = 0;
            for (unsigned b = 0; b < 8 && 8 * k + b < bits; ++b) {
                const unsigned i = 8 * k + b;
                const std::uint32_t word = i / 32 < words.size() ? words[i / 32] : 0;
                if (((word >> (i % 32)) & 1) != 0)
                    byte = static_cast<std::uint8_t>(byte | (0x80 >> b));
            }
            bytes.push_back(byte);
        }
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

// TAP state codes, opcodes and operand codes used below.
constexpr std::uint8_t RESET = 0, IDLE = 1, IRPAUSE = 2, DRPAUSE = 3;
constexpr std::uint8_t COMPRESSED = 0xF1, UNCOMPRESSED = 0xF2, ENDDR = 0x02, ENDIR = 0x03,
                       HIR = 0x06, TIR = 0x07, HDR = 0x08, TDR = 0x09, FREQUENCY = 0x0B,
                       STATE = 0x10, SIR = 0x11, SDR = 0x12, SCANSIZE = 0x19, DELAY = 0x1A,
                       CLOCKS = 0x1B, BLOCKSIZE = 0x32, REPEAT = 0x33, ENDBLOCK = 0x59,
                       PRINT = 0x63, TRYLOOP = 0x66, ENDFILE = 0x7F;
constexpr std::uint8_t TDI = 0x13, TDO = 0x14, MASK = 0x15, ENDDATA = 0x70;
// Encoding byte of plain data in a COMPRESSED body, and the escape that
// sends an operand's data to the bytes after a repeat block.
constexpr std::uint8_t ENC_PLAIN = 0x00, FILE_ESCAPE = 0x55;

// One operand of a scan: its code and its value in 32-bit words, least
// significant first.
struct Data {
    std::uint8_t code;
    std::vector<std::uint32_t> value;
};

// SIR or SDR of `bits` bits with its operands.
void scan(Listing& b, std::uint8_t opcode, unsigned bits, std::initializer_list<Data> operands) {
    b.op({opcode});
    b.number(bits);
    for (const Data& d : operands) {
        b.op({d.code});
        b.bits_of(d.value, bits);
    }
    b.op({ENDDATA});
}

// HIR, TIR, HDR or TDR: the padding for the devices a scan does not address.
void pad(Listing& b, std::uint8_t opcode, unsigned bits, std::uint32_t pattern) {
    b.op({opcode});
    b.number(bits);
    if (bits == 0) return;
    b.op({TDI});  // the operand byte before a pattern
    b.bits_of({pattern}, bits);
    b.op({ENDDATA});
}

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

// scratch.zok, for the default chain of zok-sim (TDI -> cpld, IR 8 ->
// fpga, IR 6 -> flash, IR 4 -> TDO): reads every device's IDCODE in one scan,
// then addresses the fpga alone, with the other two devices in BYPASS
// through headers and trailers, to write its 32-bit SCRATCH register, read it
// back, and show its USERCODE.
Bytes scratch(std::uint32_t read_back) {
    Listing b;
    b.op({UNCOMPRESSED});
    b.op({ENDIR, IDLE});
    b.op({ENDDR, IDLE});
    b.op({SCANSIZE});
    b.number(96);  // the longest scan
    b.op({PRINT});
    b.text("scratch: IDCODE of cpld, fpga and flash");
    // After the reset that begins every file each device has IDCODE
    // selected. The first bits out come from the device nearest TDO; the
    // mask leaves out the four version bits of each IDCODE.
    scan(b, SDR, 96,
         {{TDI, {0, 0, 0}},
          {TDO, {0x3C4D5E6F, 0x2B3C4D5F, 0x1A2B3C4D}},
          {MASK, {0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF}}});
    b.op({PRINT});
    b.text("scratch: fpga SCRATCH with cpld and flash in BYPASS");
    pad(b, HIR, 4, 0xF);                                              // flash IR: BYPASS
    pad(b, TIR, 8, 0xFF);                                             // cpld IR: BYPASS
    pad(b, HDR, 1, 1);                                                // flash BYPASS bit
    pad(b, TDR, 1, 1);                                                // cpld BYPASS bit
    scan(b, SIR, 6, {{TDI, {0x02}}, {TDO, {0x01}}, {MASK, {0x03}}});  // SCRATCH; IR captures ...01
    scan(b, SDR, 32, {{TDI, {0xA5C3F00F}}});                          // write
    scan(b, SDR, 32, {{TDI, {0}}, {TDO, {read_back}}});               // read back
    scan(b, SIR, 6, {{TDI, {0x08}}});                                 // USERCODE
    b.op({PRINT});
    b.text("scratch: fpga USERCODE");
    scan(b, SDR, 32, {{TDI, {0}}, {TDO, {0}}, {MASK, {0}}});  // a zero mask displays
    pad(b, HIR, 0, 0);                                        // headers and trailers off again
    pad(b, TIR, 0, 0);
    pad(b, HDR, 0, 0);
    pad(b, TDR, 0, 0);
    b.op({ENDFILE});
    return sealed(b);
}

// repeat.zok, for the default chain: programs four 64-bit words into the
// cpld's SCRATCH register and verifies each, with one copy of the two scans
// in a repeat block whose data streams from the bytes after it, pass by
// pass; then polls the last word with a try-loop. The fpga and flash stay
// in BYPASS through the headers (they sit between the cpld and TDO).
Bytes repeat_example(int corrupt_pass) {
    const std::uint32_t words[4][2] = {{0x89ABCDEF, 0x01234567},
                                       {0x76543210, 0xFEDCBA98},
                                       {0xFFFFFFFF, 0x00000000},
                                       {0x0F0FF0F0, 0xA5A55A5A}};
    Listing b;
    b.op({COMPRESSED});  // each operand has an encoding byte
    b.op({ENDIR, IDLE});
    b.op({ENDDR, IDLE});
    b.op({SCANSIZE});
    b.number(64);
    pad(b, HIR, 10, 0x3FF);  // flash (4) and fpga (6) IR: BYPASS
    pad(b, HDR, 2, 0x3);     // their BYPASS bits
    b.op({SIR});
    b.number(8);
    b.op({TDI, ENC_PLAIN});
    b.bits_of({0x10}, 8);  // cpld SCRATCH
    b.op({ENDDATA});
    b.op({PRINT});
    b.text("repeat: four words into the cpld SCRATCH register");
    Listing body;  // one pass
    body.op({SDR});
    body.number(64);
    body.op({TDI, FILE_ESCAPE, ENDDATA});  // write: this pass's word
    body.op({SDR});
    body.number(64);
    body.op({TDO, FILE_ESCAPE, ENDDATA});  // read back (shifting the word again)
    body.op({ENDBLOCK});
    b.op({BLOCKSIZE, 0x60});
    b.number(static_cast<std::uint32_t>(body.bytes.size()));
    b.op({REPEAT});
    b.number(4);
    b.bytes.insert(b.bytes.end(), body.bytes.begin(), body.bytes.end());
    for (int pass = 0; pass < 4; ++pass) {  // the data of each pass, in order
        b.op({ENC_PLAIN});
        b.bits_of({words[pass][0], words[pass][1]}, 64);
        const std::uint32_t wrong = pass == corrupt_pass ? 0x00000100 : 0;
        b.op({ENC_PLAIN});
        b.bits_of({words[pass][0] ^ wrong, words[pass][1]}, 64);
    }
    b.op({PRINT});
    b.text("repeat: polling the last word");
    Listing poll;  // one try
    poll.op({SDR});
    poll.number(64);
    poll.op({TDO, ENC_PLAIN});
    poll.bits_of({words[3][0], words[3][1]}, 64);
    poll.op({ENDDATA, ENDBLOCK});
    b.op({TRYLOOP});
    b.number(3);  // at most three tries
    b.number(static_cast<std::uint32_t>(poll.bytes.size()));
    b.bytes.insert(b.bytes.end(), poll.bytes.begin(), poll.bytes.end());
    pad(b, HIR, 0, 0);
    pad(b, HDR, 0, 0);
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
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"demo.zok", demo()},
        {"scratch.zok", scratch(0xA5C3F00F)},
        {"repeat.zok", repeat_example(-1)},
        // For the tests only: one expected bit of the read-back is wrong, and
        // one data portion of the third pass is damaged.
        {"scratch-wrong-bit.zok", scratch(0xA5C3F00F ^ 0x00010000)},
        {"repeat-corrupt.zok", repeat_example(2)},
    };
    for (const auto& file : files) {
        if (!write(dir + "/" + file.name, file.bytes)) {
            std::fprintf(stderr, "make-examples: cannot write %s/%s\n", dir.c_str(), file.name);
            return 1;
        }
    }
    return 0;
}

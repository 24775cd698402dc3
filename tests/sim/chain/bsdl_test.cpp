// SPDX-License-Identifier: Apache-2.0
// The BSDL reader on small texts, each showing one thing real files do or
// one fault a file can have.
#include "sim/chain/bsdl.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chain_expect.h"

namespace zok::sim {
namespace {

using Opcodes = std::map<std::string, std::vector<std::uint64_t>>;
using Selects = std::map<std::string, std::string>;
using Lengths = std::map<std::string, std::optional<std::uint32_t>>;

// Together with the next two functions this takes a device apart into plain maps, so that a row
// can be written with literals and a failure shows whether opcodes, selected registers or lengths
// differ. The opcodes stay in a vector, so their order counts: BYPASS (1111, 111X) must give 0xF
// and then 0xE.
Opcodes opcodes_of(const BsdlDevice& device) {
    Opcodes out;
    for (const auto& [name, instruction] : device.instructions)
        out[name] = instruction.opcodes;
    return out;
}
// The register is copied by name for every instruction, also for one to which the file gives no
// register: SECRET in the table below must come out with BYPASS.
Selects selects_of(const BsdlDevice& device) {
    Selects out;
    for (const auto& [name, instruction] : device.instructions)
        out[name] = instruction.reg;
    return out;
}
// A register of unknown length keeps its entry with an empty optional. A row can thus tell a
// register that is selected but never measured from one that the device does not have at all.
Lengths lengths_of(const BsdlDevice& device) {
    Lengths out;
    for (const auto& [name, reg] : device.registers)
        out[name] = reg.length;
    return out;
}

// The attributes every row needs, around what the row shows.
std::string entity(const std::string& body, const std::string& length = "4") {
    return "entity E is\n  attribute INSTRUCTION_LENGTH of E : entity is " + length + ";\n" + body +
           "end E;\n";
}

// The expected values are those of the maps built by the three functions above, plus two plain
// numbers. The instruction length has no field because the test wants 4 from every row, so a new
// text has to state that length.
struct GoodFile {
    const char* what;
    std::string text;
    // A row whose text gives no INSTRUCTION_CAPTURE has to say 1 here, since the test puts 1 in
    // place of a missing pattern. The same 1 also comes from "xx01" in the first row.
    std::uint64_t ir_capture;  // X bits as 0
    // Zero can stand for none without being mistaken for a real value, because the reader refuses
    // an IDCODE whose bit 0 is not 1.
    std::uint64_t idcode;      // 0: none
    // An X in an opcode is expanded, not read as 0 as in the two numbers above. PRIV (0X0X) leaves
    // bits 2 and 0 open and gives 0, 1, 4 and 5, in rising order.
    Opcodes opcodes;
    Selects selects;
    // BYPASS, IDCODE and USERCODE are not listed, even where REGISTER_ACCESS speaks of them by
    // BYPASS[1] or DEVICE_ID. BOUNDARY is listed as soon as an instruction selects it or
    // BOUNDARY_LENGTH is given.
    Lengths lengths;
};

// In the row on REGISTER_ACCESS, RA gets its 8 from the second mention, which then holds for A
// too, and RF gets its 12 from REGISTER_FIELDS further down. EXTEST is moved to BYPASS there, so
// no BOUNDARY appears. DEVICE_ID becomes IDCODE or USERCODE by the instruction that selects it. In
// the row on white space the two pieces join to 32 bits, 0001 0010 0011 0100 0101 0110 0111 1001,
// which is 0x12345679.
const GoodFile kGoodFiles[] = {
    {"CRLF, lower case, lower-case x",
     "entity e is\r\n  attribute instruction_length of e : entity is 4;\r\n"
     "  attribute instruction_opcode of e : entity is \"bypass (1111), idcode (0001)\";\r\n"
     "  attribute instruction_capture of e : entity is \"xx01\";\r\n"
     "  attribute idcode_register of e : entity is \"x0000000000000000000000000000001\";\r\n"
     "end e;\r\n",
     0x1, 0x00000001, Opcodes{{"BYPASS", {0xF}}, {"IDCODE", {0x1}}},
     Selects{{"BYPASS", "BYPASS"}, {"IDCODE", "IDCODE"}}, Lengths{}},
    {"comments between the pieces, between is and the value, inside a statement",
     entity("  attribute INSTRUCTION_OPCODE -- the opcodes\n"
            "    of E : entity is -- here they come\n"
            "    \"BYPASS (1111), \" & -- all ones\n"
            "    -- a line of its own\n"
            "    \"SAMPLE (0010)\"; -- the end\n"),
     0x1, 0, Opcodes{{"BYPASS", {0xF}}, {"SAMPLE", {0x2}}},
     Selects{{"BYPASS", "BYPASS"}, {"SAMPLE", "BOUNDARY"}}, Lengths{{"BOUNDARY", std::nullopt}}},
    {"lines that are not VHDL before the entity",
     "!!!!   22    0    1 1591165257  V5fe9 \"unclosed\n#include <x> ; ) (\n" +
         entity("  attribute INSTRUCTION_OPCODE of E : entity is \"BYPASS (1111)\";\n"),
     0x1, 0, Opcodes{{"BYPASS", {0xF}}}, Selects{{"BYPASS", "BYPASS"}}, Lengths{}},
    {"white space inside bit strings and around every token",
     entity(
         "attribute INSTRUCTION_OPCODE of E:entity is\"IDCODE( 00 01 ,1 0 0 1 ),BYPASS(1111)\";\n"
         "attribute   IDCODE_REGISTER   of   E   :   entity   is   \"0001 0010 0011 0100\" &\n"
         "  \"\t0101 0110 0111 1001\";\n"
         "attribute INSTRUCTION_CAPTURE of E :entity is \" 0 1 0 1 \";\n"),
     0x5, 0x12345679, Opcodes{{"IDCODE", {0x1, 0x9}}, {"BYPASS", {0xF}}},
     Selects{{"IDCODE", "IDCODE"}, {"BYPASS", "BYPASS"}}, Lengths{}},
    {"statements and attributes the model does not need",
     "entity E is\n"
     "  generic (PHYSICAL_PIN_MAP : string := \"PKG\");\n"
     "  port (TDI, TMS, TCK : in bit; TDO : out bit; D : inout bit_vector(1 to 4);\n"
     "        V : linkage bit_vector(19 downto 0));\n"
     "  use STD_1149_1_2001.all; use STD_1149_6_2003.all;\n"
     "  attribute COMPONENT_CONFORMANCE of E : entity is \"STD_1149_1_2001\";\n"
     "  attribute PIN_MAP of E : entity is PHYSICAL_PIN_MAP;\n"
     "  constant PKG : PIN_MAP_STRING := \"TDI:1, TMS:2, TCK:3, TDO:4, \" &\n"
     "    \"D:(5,6,7,8), V:(9,10)\";\n"
     "  attribute TAP_SCAN_CLOCK of TCK : signal is (2.00e+007, BOTH);\n"
     "  attribute TAP_SCAN_IN of TDI : signal is true;\n"
     "  attribute PORT_GROUPING of E : entity is \"DIFFERENTIAL_VOLTAGE ((D(1), D(2)))\";\n"
     "  attribute COMPLIANCE_PATTERNS of E : entity is \"(TMS) (1)\";\n"
     "  attribute INSTRUCTION_LENGTH of E : entity is 4;\n"
     "  attribute INSTRUCTION_GUARD of E : entity is \"BYPASS\";\n"
     "  attribute INSTRUCTION_PRIVATE of E : entity is \"SECRET\";\n"
     "  attribute INSTRUCTION_OPCODE of E : entity is \"BYPASS (1111), SECRET (0110)\";\n"
     "  attribute MY_EXTENSION : BSDL_EXTENSION;\n"
     "  attribute BOUNDARY_LENGTH of E : entity is 2;\n"
     "  attribute BOUNDARY_REGISTER of E : entity is\n"
     "    \"1 (BC_1, D(1), output3, X, 0, 0, Z), \" &\n"
     "    \"0 (BC_1, *, control, 0)\";\n"
     "  attribute AIO_COMPONENT_CONFORMANCE of E : entity is \"STD_1149_6_2003\";\n"
     "  attribute AIO_EXTEST_Pulse_Execution of E : entity is \"Wait_Duration TCK 15\";\n"
     "  attribute DESIGN_WARNING of E : entity is \"keep TMS high; \"\"really\"\"\";\n"
     "end E;\n"
     "text after the entity is not read: \"\n",
     0x1, 0, Opcodes{{"BYPASS", {0xF}}, {"SECRET", {0x6}}},
     Selects{{"BYPASS", "BYPASS"}, {"SECRET", "BYPASS"}}, Lengths{{"BOUNDARY", 2}}},
    {"X bits in an opcode cover every opcode they leave open",
     entity(
         "attribute INSTRUCTION_OPCODE of E : entity is \"BYPASS (1111, 111X), PRIV (0X0X)\";\n"),
     0x1, 0, Opcodes{{"BYPASS", {0xF, 0xE}}, {"PRIV", {0x0, 0x1, 0x4, 0x5}}},
     Selects{{"BYPASS", "BYPASS"}, {"PRIV", "BYPASS"}}, Lengths{}},
    {"registers of REGISTER_ACCESS, their lengths from anywhere in the file",
     entity(
         "attribute INSTRUCTION_OPCODE of E : entity is \"BYPASS (1111), A (0001), B (0010), \" &\n"
         "  \"C (0011), D (0100), IDCODE (0101), USERCODE (0110), EXTEST (0000)\";\n"
         "attribute IDCODE_REGISTER of E : entity is \"00000000000000000000000000000011\";\n"
         "attribute REGISTER_ACCESS of E : entity is\n"
         "  \"RA (A), RA[8] (B), RF (C CAPTURES (RF.F1)), RN (D), \" &\n"
         "  \"DEVICE_ID (IDCODE, USERCODE), BYPASS[1] (EXTEST)\";\n"
         "attribute REGISTER_FIELDS of E : entity is\n"
         "  \"RF[12] ((F1[4] IS (3 DOWNTO 0)) (F2[8] IS (11 DOWNTO 4)))\";\n"),
     0x1, 0x3,
     Opcodes{{"BYPASS", {0xF}},
             {"A", {0x1}},
             {"B", {0x2}},
             {"C", {0x3}},
             {"D", {0x4}},
             {"IDCODE", {0x5}},
             {"USERCODE", {0x6}},
             {"EXTEST", {0x0}}},
     Selects{{"BYPASS", "BYPASS"},
             {"A", "RA"},
             {"B", "RA"},
             {"C", "RF"},
             {"D", "RN"},
             {"IDCODE", "IDCODE"},
             {"USERCODE", "USERCODE"},
             {"EXTEST", "BYPASS"}},
     Lengths{{"RA", 8}, {"RF", 12}, {"RN", std::nullopt}}},
    {"several IDCODE patterns: the first is the device's",
     entity("attribute IDCODE_REGISTER of E : entity is\n"
            "  \"0001XXXX000000000000000000000001, \" & \"00100000000000000000000000000001\";\n"),
     0x1, 0x10000001, Opcodes{}, Selects{}, Lengths{}},
};

// Each text is read under the made-up name t.bsd straight from memory, and every part of the
// result is compared by itself. A text that is refused ends the test with the reader's reason,
// since there is no device to look into.
TEST(BsdlReader, ReadsWhatRealFilesContain) {
    for (const GoodFile& good : kGoodFiles) {
        SCOPED_TRACE(good.what);
        std::string error;
        const auto device = parse_bsdl_text(good.text, "t.bsd", error);
        ASSERT_TRUE(device) << error;
        EXPECT_EQ(device->ir_length, 4U);
        // The capture is optional in a device, so it has to be tested before its value is taken.
        // The 1 used instead is the number that rows without a capture carry.
        EXPECT_EQ(device->ir_capture ? device->ir_capture->value() : 1, good.ir_capture);
        // The front of an empty list must not be read, hence the test first. Taking the front also
        // fixes which pattern counts: of 0001XXXX... and 00100000... the last row wants the first
        // one, 0x10000001.
        EXPECT_EQ(device->idcodes.empty() ? 0 : device->idcodes.front().value(), good.idcode);
        EXPECT_EQ(opcodes_of(*device), good.opcodes);
        EXPECT_EQ(selects_of(*device), good.selects);
        EXPECT_EQ(lengths_of(*device), good.lengths);
    }
}

// Covers both uses of a pattern: its value, where an X counts as 0, and the match, where an X
// accepts either bit.
TEST(BsdlReader, PatternsMatchTheirZeroAndOneBits) {
    // The leftmost character is the highest bit: bit 3 is open, bit 2 must be 0, bit 1 must be 1
    // and bit 0 is open. The value is therefore 0010, which is 2.
    const BitPattern pattern{"X01X", 1};
    EXPECT_EQ(pattern.value(), 0x2U);
    // The mask 0x6 keeps the two fixed bits, so 2, 3, 10 and 11 match. The loop runs on to 31 to
    // show that bits above the pattern count as well: 18 has the same low four bits as 2 but must
    // not match.
    for (std::uint64_t v = 0; v < 32; ++v)
        EXPECT_EQ(pattern.matches(v), v < 16 && (v & 0x6) == 0x2) << v;
}

// Each text should have a single fault, or the reader could stop at another one first and the row
// would check the wrong message.
struct BadFile {
    const char* what;
    std::string text;
    const char* error_start;  // "t.bsd:LINE: "
    // Only as much of the message as tells this fault from others, so the wording around it can
    // change without touching the table.
    const char* reason;       // a part of the rest
};

const BadFile kBadFiles[] = {
    {"no entity", "-- only a comment\nport (A : in bit);\n", "t.bsd:3: ", "no entity"},
    {"cut short", "entity E is\n  attribute INSTRUCTION_LENGTH of E : entity is 4;\n",
     "t.bsd:3: ", "ends before the end of entity E"},
    {"cut inside a statement", "entity E is\n  attribute INSTRUCTION_LENGTH of E : entity is 4",
     "t.bsd:2: ", "no ';'"},
    {"no INSTRUCTION_LENGTH", "\nentity E is\nend E;\n", "t.bsd:2: ", "no INSTRUCTION_LENGTH"},
    {"INSTRUCTION_LENGTH not a number", entity("", "\"4\""),
     "t.bsd:2: ", "INSTRUCTION_LENGTH: must be a whole number"},
    {"INSTRUCTION_LENGTH too large", entity("", "99999999999"), "t.bsd:2: ", "too large"},
    {"INSTRUCTION_LENGTH 1", entity("", "1"), "t.bsd:2: ", "INSTRUCTION_LENGTH: 1 is too short"},
    {"INSTRUCTION_LENGTH 65", entity("", "65"), "t.bsd:2: ", "65 is too long"},
    {"an opcode longer than the IR",
     entity("attribute INSTRUCTION_OPCODE of E : entity is\n  \"BYPASS (1111),\" &\n"
            "  \"SAMPLE (00010)\";\n"),
     "t.bsd:5: ", "INSTRUCTION_OPCODE: SAMPLE: \"00010\" has 5 bits, not 4"},
    {"a malformed bit string",
     entity("attribute INSTRUCTION_OPCODE of E : entity is \"SAMPLE (0Q10)\";\n"),
     "t.bsd:3: ", "\"0Q10\" is not a bit string of 0, 1 and X"},
    {"an opcode missing", entity("attribute INSTRUCTION_OPCODE of E : entity is \"SAMPLE ()\";\n"),
     "t.bsd:3: ", "SAMPLE: a bit string is missing"},
    {"opcodes without parentheses",
     entity("attribute INSTRUCTION_OPCODE of E : entity is \"SAMPLE 0010\";\n"),
     "t.bsd:3: ", "SAMPLE needs its opcodes in ( )"},
    {"no comma between instructions",
     entity("attribute INSTRUCTION_OPCODE of E : entity is \"A (0001) B (0010)\";\n"),
     "t.bsd:3: ", "',' missing after A"},
    {"an opcode leaving too many bits open",
     entity("attribute INSTRUCTION_OPCODE of E : entity is \"P (XXXXXXXXX0)\";\n", "10"),
     "t.bsd:3: ", "leaves more than 8 bits open"},
    {"a capture of the wrong length",
     entity("attribute INSTRUCTION_CAPTURE of E : entity is \"01\";\n"),
     "t.bsd:3: ", "INSTRUCTION_CAPTURE: \"01\" has 2 bits, not 4"},
    {"an IDCODE of 31 bits",
     entity("attribute IDCODE_REGISTER of E : entity is\n  \"0000000000000000000000000000001\";\n"),
     "t.bsd:4: ", "has 31 bits, not 32"},
    {"an IDCODE with bit 0 clear",
     entity("attribute IDCODE_REGISTER of E : entity is \"0000000000000000000000000000001X\";\n"),
     "t.bsd:3: ", "bit 0 (the last) of an IDCODE must be 1"},
    {"a USERCODE of 33 bits",
     entity(
         "attribute USERCODE_REGISTER of E : entity is \"000000000000000000000000000000000\";\n"),
     "t.bsd:3: ", "USERCODE_REGISTER: \"000000000000000000000000000000000\" has 33 bits"},
    {"a value that is not a string",
     entity("attribute INSTRUCTION_OPCODE of E : entity is BYPASS;\n"),
     "t.bsd:3: ", "INSTRUCTION_OPCODE: must be a string"},
    {"pieces without &",
     entity("attribute INSTRUCTION_OPCODE of E : entity is \"A (0001)\" \"B\";\n"),
     "t.bsd:3: ", "pieces joined with &"},
    {"an attribute statement without its colon",
     entity("attribute INSTRUCTION_CAPTURE of E entity is \"0001\";\n"), "t.bsd:3: ",
     "INSTRUCTION_CAPTURE: not \"attribute INSTRUCTION_CAPTURE of ENTITY : entity is VALUE\""},
    {"an attribute given twice", entity("\nattribute INSTRUCTION_LENGTH of E : entity is 4;\n"),
     "t.bsd:4: ", "INSTRUCTION_LENGTH is given twice (first on line 2)"},
    {"a string not closed on its line",
     entity("attribute INSTRUCTION_OPCODE of E : entity is \"BYPASS (1111)\n  \";\n"),
     "t.bsd:3: ", "a string is not closed on its line"},
    {"a ')' without '('", "entity E is\n port (A : in bit));\nend E;\n",
     "t.bsd:2: ", "')' without '('"},
    {"a '(' never closed", "entity E is\n port (A : in bit;\nend E;\n",
     "t.bsd:2: ", "a '(' is never closed"},
    {"REGISTER_ACCESS naming an unknown instruction",
     entity("attribute INSTRUCTION_OPCODE of E : entity is \"A (0001)\";\n"
            "attribute REGISTER_ACCESS of E : entity is \"R[2] (A),\" &\n  \"R[2] (B)\";\n"),
     "t.bsd:5: ", "REGISTER_ACCESS: B is not an instruction of INSTRUCTION_OPCODE"},
    {"an instruction in two registers",
     entity("attribute INSTRUCTION_OPCODE of E : entity is \"A (0001)\";\n"
            "attribute REGISTER_ACCESS of E : entity is \"R[2] (A), S[2] (A)\";\n"),
     "t.bsd:4: ", "A selects R on line 4 and S here"},
    {"two lengths for one register",
     entity("attribute INSTRUCTION_OPCODE of E : entity is \"EXTEST (0000)\";\n"
            "attribute REGISTER_ACCESS of E : entity is \"BOUNDARY[8] (EXTEST)\";\n"
            "attribute BOUNDARY_LENGTH of E : entity is 9;\n"),
     "t.bsd:5: ", "BOUNDARY is 9 bits long here but 8 bits on line 4"},
    {"a DEVICE_ID of 31 bits",
     entity("attribute INSTRUCTION_OPCODE of E : entity is \"IDCODE (0001)\";\n"
            "attribute REGISTER_ACCESS of E : entity is \"DEVICE_ID[31] (IDCODE)\";\n"),
     "t.bsd:4: ", "DEVICE_ID is 32 bits long, not 31"},
    {"a register length of 0",
     entity("attribute INSTRUCTION_OPCODE of E : entity is \"A (0001)\";\n"
            "attribute REGISTER_ACCESS of E : entity is \"R[0] (A)\";\n"),
     "t.bsd:4: ", "length 0 is outside 1 to 65535"},
    {"a register length that is no number",
     entity("attribute INSTRUCTION_OPCODE of E : entity is \"A (0001)\";\n"
            "attribute REGISTER_ACCESS of E : entity is \"R[x] (A)\";\n"),
     "t.bsd:4: ", "a length in [ ] must be a whole number"},
    {"a boundary register too long for the model",
     entity("attribute BOUNDARY_LENGTH of E : entity is 65536;\n"),
     "t.bsd:3: ", "BOUNDARY_LENGTH: 65536 is outside 1 to 65535"},
};

// The checks are not fatal, so one run shows every row that fails. The error string is new for
// each row, so a message left from the row before cannot make this one pass.
TEST(BsdlReader, RefusesWithFileLineAndWhatIsWrong) {
    for (const BadFile& bad : kBadFiles) {
        SCOPED_TRACE(bad.what);
        std::string error;
        EXPECT_FALSE(parse_bsdl_text(bad.text, "t.bsd", error));
        testing::expect_refusal(error, bad.error_start, bad.reason);
    }
}

// A file may hold no more opcodes and registers than the chain model takes
// (a 16 MiB file of X-bit patterns would ask for gigabytes).
TEST(BsdlReader, RefusesMoreThanTheChainModelTakes) {
    // One instruction P is given 257 patterns of 17 bits, nine fixed and eight X. Each stands for
    // 256 opcodes, so the first 256 patterns make exactly 65536 and the last one goes over. Eight
    // X bits are as many as a single pattern may leave open, so the limit reached is the one for
    // the file.
    std::string opcodes = "\"P (";
    // All patterns differ in their fixed part, so no opcode is repeated and the total is a count
    // of distinct opcodes.
    for (unsigned prefix = 0; prefix < 257; ++prefix) {
        std::string bits;
        // Writes the highest bit first, as a bit string has it: prefix 5 becomes 000000101, and
        // 256, the last, becomes 100000000, which is why nine digits are needed. The counter has
        // to be signed, because the loop ends when it falls below 0.
        for (int b = 8; b >= 0; --b)
            bits.push_back(((prefix >> b) & 1) != 0 ? '1' : '0');
        // The comma goes in front of every pattern but the first, so the list does not end with
        // one.
        opcodes.append(prefix == 0 ? "" : ", ").append(bits).append("XXXXXXXX");
    }
    opcodes.append(")\"");
    std::string fields = "\"";
    // The end is included, so this makes 65537 registers, R0 to R65536, one more than the limit.
    // Each has its own name and the allowed length 1, with an empty list of fields, so that only
    // their number is at fault.
    for (unsigned r = 0; r <= 65536; ++r)
        fields.append(r == 0 ? "" : ", ").append("R").append(std::to_string(r)).append("[1] (())");
    fields.append("\"");
    // Like BadFile but without a place, since both faults are expected on the same line.
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    // The opcode text needs 17 as its instruction length to fit the nine fixed and eight open
    // bits; with the usual 4 the reader would complain about the length of the first pattern. The
    // register text has no opcodes and keeps the 4.
    const Case cases[] = {
        {"opcodes",
         entity("attribute INSTRUCTION_OPCODE of E : entity is " + opcodes + ";\n", "17"),
         "INSTRUCTION_OPCODE: P: more than 65536 opcodes in the file"},
        {"registers", entity("attribute REGISTER_FIELDS of E : entity is " + fields + ";\n"),
         "REGISTER_FIELDS: more than 65536 registers in the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(parse_bsdl_text(c.text, "t.bsd", error));
        testing::expect_refusal(error, "t.bsd:3: ", c.reason);
    }
}

}  // namespace
}  // namespace zok::sim

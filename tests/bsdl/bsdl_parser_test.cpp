// The BSDL parser: what it reads from a well-formed file, and for each kind
// of malformed file the line and the reason it gives (never a crash, never a
// half-read description); the loader: folders, skipped files, the per-user
// folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "bsdl.h"
#include "bsdl_library.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kMcu = read_file(fs::path(BSDL_FILES) / "pk_mcu12.bsd");

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The text has no byte a terminal would act on.
bool printable(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

int line_of(const std::string& text, const std::string& what) {
    const std::size_t at = text.find(what);
    return at == std::string::npos ? -1 : 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

TEST(BsdlParser, ReadsWhatTheBenchNeedsFromAWellFormedFile) {
    const bsdl::Description d = bsdl::parse(kMcu, "mcu.bsd");
    EXPECT_EQ(d.entity, "PK_MCU12");
    EXPECT_EQ(d.instruction_length, 5);
    EXPECT_EQ(d.instruction_capture, "00101");
    ASSERT_EQ(d.instructions.size(), 5u);
    EXPECT_EQ(d.opcode("sample"), 0b00010u);
    EXPECT_EQ(d.opcode("BYPASS"), 0b11111u);
    EXPECT_THAT(d.instruction("IDCODE")->opcodes, ElementsAre("00001", "11110"));
    EXPECT_FALSE(d.opcode("INTEST"));
    ASSERT_EQ(d.idcodes.size(), 1u);
    EXPECT_EQ(d.idcodes[0], "XXXX0001001000110100010001101111");
    // The version bits are don't-care; every other bit counts.
    EXPECT_TRUE(d.matches_idcode(0x0123446Fu));
    EXPECT_TRUE(d.matches_idcode(0xF123446Fu));
    EXPECT_FALSE(d.matches_idcode(0x0123446Du));
    EXPECT_FALSE(d.matches_idcode(0x0123546Fu));
    EXPECT_EQ(d.boundary_length, 26);
    ASSERT_EQ(d.cells.size(), 26u);
    EXPECT_EQ(d.cells[1].port, "PA(0)");
    EXPECT_EQ(d.cells[1].function, "output3");
    EXPECT_EQ(d.cells[1].ccell, 2);
    EXPECT_EQ(d.cells[1].rslt, "Z");
    EXPECT_EQ(d.cells[18].rslt, "WEAK1");
    EXPECT_EQ(d.cells[16].function, "clock");
    EXPECT_EQ(d.cells[24].safe, '1');
    EXPECT_EQ(d.cells[2].port, "*");
    // The generic's PHYSICAL_PIN_MAP picks the map; vectors in their order.
    EXPECT_EQ(d.pin_map_name, "QFN20");
    EXPECT_EQ(d.pin_of("PB(3)"), "5");
    EXPECT_EQ(d.pin_of("PB(0)"), "8");
    EXPECT_EQ(d.pin_of("TXD"), "11");
    ASSERT_EQ(d.ports.size(), 12u);
    EXPECT_EQ(d.ports[1].name, "PB");
    EXPECT_THAT(d.ports[1].indexes(), ElementsAre(3, 2, 1, 0));
    EXPECT_EQ(d.ports[6].name, "VDD");
    EXPECT_EQ(d.ports[6].mode, "linkage");
}

TEST(BsdlParser, TheFirstPinMapServesWhenTheGenericNamesNone) {
    const bsdl::Description d =
        bsdl::parse(replaced(kMcu, "generic (PHYSICAL_PIN_MAP : string := \"QFN20\");", ""), "m.bsd");
    EXPECT_EQ(d.pin_map_name, "QFN20");
    const bsdl::Description so = bsdl::parse(replaced(kMcu, "\"QFN20\");", "\"SO20\");"), "m.bsd");
    EXPECT_EQ(so.pin_of("PA(0)"), "20");
    const bsdl::Description lower_case = bsdl::parse(read_file(fs::path(BSDL_FILES) / "pk_cpld4.bsdl"), "c.bsdl");
    EXPECT_EQ(lower_case.entity, "pk_cpld4");
    EXPECT_TRUE(lower_case.pins.empty());
    EXPECT_EQ(lower_case.cells[7].port, "IO(1)");
}

// REGISTER_ACCESS: the registers each instruction selects, the standard's
// four with their own lengths, the others with the length written.
TEST(BsdlParser, RegisterAccessNamesEachRegisterItsLengthAndInstructions) {
    const std::string text = replaced(kMcu, "  attribute BOUNDARY_LENGTH of PK_MCU12",
                                      "  attribute REGISTER_ACCESS of PK_MCU12 : entity is\n"
                                      "    \"BOUNDARY (EXTEST, SAMPLE, PRELOAD), BYPASS (BYPASS),\" &\n"
                                      "    \"DEVICE_ID (IDCODE), scratch[100000] (extest)\";\n"
                                      "  attribute BOUNDARY_LENGTH of PK_MCU12");
    const bsdl::Description d = bsdl::parse(text, "mcu.bsd");
    ASSERT_EQ(d.registers.size(), 4u);
    const struct {
        const char* name;
        int length;
        std::vector<std::string> instructions;
    } expected[] = {{"BOUNDARY", 26, {"EXTEST", "SAMPLE", "PRELOAD"}},
                    {"BYPASS", 1, {"BYPASS"}},
                    {"DEVICE_ID", 32, {"IDCODE"}},
                    {"SCRATCH", 100000, {"EXTEST"}}};
    for (std::size_t k = 0; k < d.registers.size(); ++k) {
        SCOPED_TRACE(expected[k].name);
        EXPECT_EQ(d.registers[k].name, expected[k].name);
        EXPECT_EQ(d.registers[k].length, expected[k].length);
        EXPECT_EQ(d.registers[k].instructions, expected[k].instructions);
    }
    EXPECT_TRUE(bsdl::parse(kMcu, "mcu.bsd").registers.empty()) << "none described, none made up";
}

// Each malformed variant: the text replaced, the text on the line the error
// must name (in the variant), and the reason.
struct Malformed {
    const char* name;
    std::string from, to;
    std::string line_text;
    std::string reason;
};

class BsdlMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(BsdlMalformed, IsRefusedWithItsLineAndReason) {
    const Malformed& m = GetParam();
    const std::string text = replaced(kMcu, m.from, m.to);
    try {
        bsdl::parse(text, "bad.bsd");
        ADD_FAILURE() << "parsed";
    } catch (const bsdl::ParseError& e) {
        const int line = line_of(text, m.line_text);
        ASSERT_GT(line, 0) << m.line_text;
        EXPECT_THAT(e.what(), StartsWith("bad.bsd:" + std::to_string(line) + ": "));
        EXPECT_THAT(e.what(), HasSubstr(m.reason));
        EXPECT_EQ(e.line(), line);
        EXPECT_TRUE(printable(e.what())) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BsdlMalformed,
    ::testing::Values(
        Malformed{"unclosed_string", "\"XXXX\" &", "\"XXXX &", "\"XXXX &", "closing quote"},
        Malformed{"unclosed_paren", "  );\n\n  use", "  ;\n\n  use", "port (", "never closed"},
        Malformed{"stray_paren", "end PK_MCU12;", "end PK_MCU12);", "end PK_MCU12)", "without its '('"},
        Malformed{"no_semicolon", "end PK_MCU12;", "end PK_MCU12", "end PK_MCU12", "closing ';'"},
        Malformed{"no_entity", "entity PK_MCU12 is", "package PK_MCU12 is", "  port (\n", "port clause outside an entity"},
        Malformed{"missing_length", "attribute INSTRUCTION_LENGTH of PK_MCU12 : entity is 5;", "",
                  "entity PK_MCU12", "INSTRUCTION_LENGTH is missing"},
        Malformed{"length_zero", "entity is 5;", "entity is 0;", "INSTRUCTION_LENGTH of", "from 2 to 64"},
        Malformed{"length_huge", "entity is 5;", "entity is 99999999999;", "INSTRUCTION_LENGTH of", "from 2 to 64"},
        Malformed{"opcode_short", "SAMPLE  (00010)", "SAMPLE  (0010)", "SAMPLE  (0010)", "4 bits, not 5"},
        Malformed{"opcode_digit", "SAMPLE  (00010)", "SAMPLE  (00210)", "SAMPLE  (00210)", "not made of 0, 1 and X"},
        Malformed{"opcode_twice", "\"PRELOAD (00010),\"", "\"SAMPLE (00010),\"", "\"SAMPLE (00010),\"", "SAMPLE given twice"},
        Malformed{"opcode_unclosed", "\"BYPASS  (11111)\"", "\"BYPASS  (11111\"", "\"BYPASS  (11111\"", "')' expected"},
        Malformed{"no_bypass", "\"BYPASS  (11111)\"", "\"HIGHZ  (11111)\"", "INSTRUCTION_OPCODE of", "BYPASS"},
        Malformed{"capture_not_01", "is \"00101\";", "is \"00110\";", "INSTRUCTION_CAPTURE of", "does not end in 01"},
        Malformed{"capture_long", "is \"00101\";", "is \"000101\";", "INSTRUCTION_CAPTURE of", "6 bits, not 5"},
        Malformed{"idcode_short", "\"XXXX\" &", "\"XXX\" &", "\"XXX\" &", "31 bits, not 32"},
        Malformed{"idcode_bit0", "\"1\";                  --", "\"0\";                  --", "\"XXXX\" &", "does not end in 1"},
        Malformed{"attribute_twice", "attribute BOUNDARY_LENGTH of PK_MCU12 : entity is 26;",
                  "attribute BOUNDARY_LENGTH of PK_MCU12 : entity is 26;\nattribute  BOUNDARY_LENGTH of PK_MCU12 : entity is 26;",
                  "attribute  BOUNDARY_LENGTH", "given twice"},
        Malformed{"boundary_short", "entity is 26;", "entity is 27;", "BOUNDARY_REGISTER of", "cell 26 of the 27"},
        Malformed{"cell_outside", "entity is 26;", "entity is 25;", "\"25 (BC_1", "cell number"},
        Malformed{"cell_twice", "\"24 (BC_1, *,      internal, 1), \"", "\"23 (BC_1, *,      internal, 1), \"",
                  "\"23 (BC_1, *,      internal, 1), \"", "cell 23 given twice"},
        Malformed{"cell_port_unknown", "PA(1),  input", "PC(1),  input", "PC(1),  input", "names port PC"},
        Malformed{"cell_index_outside", "PA(1),  input", "PA(9),  input", "PA(9),  input", "outside the port's range"},
        Malformed{"cell_scalar_index", "NRST,   input", "NRST(0), input", "NRST(0), input", "is not a vector"},
        Malformed{"cell_function", "NRST,   input", "NRST,   inputs", "NRST,   inputs", "not a cell function"},
        Malformed{"cell_safe", "(BC_1, *,      internal, X)", "(BC_1, *,      internal, 2)", "internal, 2)", "not 0, 1 or X"},
        Malformed{"cell_rslt", "0,     PULL1", "0,     PULL2", "PULL2", "not a disable result"},
        Malformed{"cell_ccell", "X,   22,   0,     PULL1", "X,   26,   0,     PULL1", "X,   26,", "control cell"},
        Malformed{"boundary_without_length", "attribute BOUNDARY_LENGTH of PK_MCU12 : entity is 26;", "",
                  "entity PK_MCU12", "BOUNDARY_LENGTH is missing"},
        Malformed{"pin_map_count", "PA:(1,2,3,4)", "PA:(1,2,3)", "PA:(1,2,3)", "4 elements, the map gives 3"},
        Malformed{"pin_map_port", "NRST:9,", "NRSTX:9,", "NRSTX:9,", "NRSTX is not declared"},
        Malformed{"pin_map_twice", "CLKIN:10,", "NRST:10,", "NRST:10,", "mapped twice"},
        Malformed{"port_mode", "NRST  : in    bit;", "NRST  : into  bit;", "NRST  : into", "not a mode"},
        Malformed{"port_twice", "CLKIN : in    bit;", "NRST : in    bit;", "NRST : in    bit;", "declared twice"},
        Malformed{"port_range", "bit_vector (0 to 3)", "bit_vector (3 to 0)", "bit_vector (3 to 0)", "is empty"},
        Malformed{"control_byte", "-- required", "\x01 required", "\x01 required", "byte 1"},
        Malformed{"nesting", "(10.0e6, BOTH)", "((((((((((((((((((10.0e6))))))))))))))))))", "(((((((", "nested deeper"},
        Malformed{"second_entity", "end PK_MCU12;", "end PK_MCU12;\nentity B is port (A : in bit);",
                  "entity B is", "a second entity"},
        // A cell number given twice is one merged cell only as one data and
        // one control description of the same cell design.
        // A REGISTER_ACCESS fault is told at the register's line.
        Malformed{"register_without_length", "  attribute BOUNDARY_LENGTH of PK_MCU12",
                  "  attribute REGISTER_ACCESS of PK_MCU12 : entity is \"USER (BYPASS)\";\n"
                  "  attribute BOUNDARY_LENGTH of PK_MCU12",
                  "REGISTER_ACCESS of", "USER needs its length"},
        Malformed{"register_unknown_instruction", "  attribute BOUNDARY_LENGTH of PK_MCU12",
                  "  attribute REGISTER_ACCESS of PK_MCU12 : entity is \"DEVICE_ID (USERCODE)\";\n"
                  "  attribute BOUNDARY_LENGTH of PK_MCU12",
                  "REGISTER_ACCESS of", "names USERCODE, which INSTRUCTION_OPCODE lacks"},
        Malformed{"register_wrong_standard_length", "  attribute BOUNDARY_LENGTH of PK_MCU12",
                  "  attribute REGISTER_ACCESS of PK_MCU12 : entity is \"BYPASS[2] (BYPASS)\";\n"
                  "  attribute BOUNDARY_LENGTH of PK_MCU12",
                  "REGISTER_ACCESS of", "BYPASS is 1 bits, not 2"},
        Malformed{"register_twice", "  attribute BOUNDARY_LENGTH of PK_MCU12",
                  "  attribute REGISTER_ACCESS of PK_MCU12 : entity is \"BYPASS (BYPASS),\" &\n"
                  "    \"BYPASS (IDCODE)\";\n  attribute BOUNDARY_LENGTH of PK_MCU12",
                  "\"BYPASS (IDCODE)", "BYPASS given twice"},
        Malformed{"register_too_long", "  attribute BOUNDARY_LENGTH of PK_MCU12",
                  "  attribute REGISTER_ACCESS of PK_MCU12 : entity is \"BIG[99999999] (BYPASS)\";\n"
                  "  attribute BOUNDARY_LENGTH of PK_MCU12",
                  "REGISTER_ACCESS of", "REGISTER_ACCESS BIG"},
        Malformed{"register_unclosed", "  attribute BOUNDARY_LENGTH of PK_MCU12",
                  "  attribute REGISTER_ACCESS of PK_MCU12 : entity is \"BYPASS (BYPASS\";\n"
                  "  attribute BOUNDARY_LENGTH of PK_MCU12",
                  "REGISTER_ACCESS of", "')' expected"},
        Malformed{"merge_two_inputs", "\"3  (BC_1, PA(1),  input", "\"0  (BC_1, PA(1),  input", "\"0  (BC_1, PA(1)",
                  "cell 0 given twice"},
        Malformed{"merge_two_controls", "\"5  (BC_1, *,      control", "\"2  (BC_1, *,      control",
                  "\"2  (BC_1, *,      control,  0), \" &\n    \"6", "cell 2 given twice"},
        Malformed{"merge_internal", "\"24 (BC_1, *,      internal", "\"22 (BC_1, *,      internal", "\"22 (BC_1, *,      internal",
                  "an internal cell cannot also be a control cell"},
        Malformed{"merge_control_with_port", "\"5  (BC_1, *,      control", "\"3  (BC_1, PA(1),  control",
                  "\"3  (BC_1, PA(1),  control", "names a port (PA(1))"},
        Malformed{"merge_cell_designs", "\"5  (BC_1, *,      control", "\"3  (BC_2, *,      control", "\"3  (BC_2",
                  "two cell designs (BC_1, BC_2)"},
        Malformed{"ccell_not_control", "X,   22,   0,     PULL1", "X,   20,   0,     PULL1", "X,   20,   0,     PULL1",
                  "cell 21 names cell 20 as its control cell, which is not a control cell"},
        // Port types: the standard's, bit_vector with a range, the linkage
        // types for linkage ports only.
        Malformed{"port_type_unknown", "NRST  : in    bit;", "NRST  : inout globi_bit;", "globi_bit", "'globi_bit' is not a port type"},
        Malformed{"port_type_linkage_only", "CLKIN : in    bit;", "CLKIN : in    power_0;", "power_0",
                  "power_0 is a type for linkage ports, not in"},
        Malformed{"port_vector_without_range", "bit_vector (0 to 3);", "bit_vector;", "PA    : inout bit_vector;",
                  "a bit_vector needs its range"},
        Malformed{"port_scalar_with_range", "NRST  : in    bit;", "NRST  : in    bit (0 to 1);", "NRST  : in    bit (",
                  "bit takes no range"},
        // Text before the entity that is not BSDL is refused at its own line,
        // not swallowed with the entity's first words.
        Malformed{"junk_before_entity", "entity PK_MCU12 is", "Revision C of 2019\nentity PK_MCU12 is", "Revision C",
                  "not BSDL before the entity ('Revision')"},
        Malformed{"stamp_not_first", "-- tests: 12 signal pins", "!!!!   22    0    1 1489580427  Vdaae",
                  "!!!!   22", "not BSDL before the entity ('!')"},
        Malformed{"string_control_byte", "\"EXTEST  (00000),\"", "\"EXTEST \x1b[2J (00000),\"", "EXTEST \x1b",
                  "a control character in a string (byte 27)"},
        Malformed{"string_high_byte", "\"SAMPLE  (00010),\"", "\"SAMPLE \xC2\x9B (00010),\"", "SAMPLE \xC2",
                  "'(' expected, found 'byte 194'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BsdlParser, SizesBeyondTheBoundsAreRefusedNotRead) {
    const std::string huge(bsdl::kMaxFileBytes + 1, ' ');
    EXPECT_THROW(bsdl::parse(huge, "huge.bsd"), bsdl::ParseError);
    const std::string long_name = replaced(kMcu, "NRST  : in", std::string(200, 'N') + " : in");
    EXPECT_THROW(bsdl::parse(long_name, "n.bsd"), bsdl::ParseError);
    try {
        bsdl::parse("-- only a comment\n\n", "empty.bsd");
        ADD_FAILURE() << "parsed";
    } catch (const bsdl::ParseError& e) {
        EXPECT_STREQ(e.what(), "empty.bsd:1: no entity: not a BSDL file");
    }
}

std::string files_text(const char* name) { return read_file(fs::path(BSDL_FILES) / name); }

TEST(BsdlParser, AMergedCellIsTheDataCellThatIsAlsoAControlCell) {
    const std::string text = files_text("pk_drv4.bsd");
    const bsdl::Description d = bsdl::parse(text, "drv4.bsd");
    ASSERT_EQ(d.cells.size(), 5u);
    const bsdl::Cell& oe = d.cells[0];
    EXPECT_EQ(oe.port, "OE_NEG");
    EXPECT_EQ(oe.function, "input");
    EXPECT_TRUE(oe.merged_control);
    EXPECT_EQ(oe.control_function, "control");
    EXPECT_EQ(oe.control_safe, '1');
    EXPECT_TRUE(oe.is_control());
    EXPECT_EQ(d.cells[4].ccell, 0);
    EXPECT_FALSE(d.cells[4].merged_control);
    // Either description may come first; controlr merges as control does.
    const std::string reversed = replaced(replaced(text, "\"0 (BC_1, OE_NEG, input,   X), \" &\n", ""),
                                          "\"0 (BC_1, *,      control, 1)\"",
                                          "\"0 (BC_1, *, controlr, 1), 0 (BC_1, OE_NEG, input, X)\"");
    const bsdl::Cell again = bsdl::parse(reversed, "r.bsd").cells[0];
    EXPECT_EQ(again.port, "OE_NEG");
    EXPECT_EQ(again.function, "input");
    EXPECT_EQ(again.control_function, "controlr");
    EXPECT_EQ(again.control_safe, '1');
    // A third description is one too many.
    const std::string third = replaced(text, "\"0 (BC_1, *,      control, 1)\"",
                                       "\"0 (BC_1, *, control, 1), \" &\n\"0 (BC_1, *, control, 1)\"");
    try {
        bsdl::parse(third, "t.bsd");
        ADD_FAILURE() << "parsed";
    } catch (const bsdl::ParseError& e) {
        EXPECT_EQ(e.line(), line_of(third, "\"0 (BC_1, *, control, 1)\";"));
        EXPECT_THAT(e.what(), HasSubstr("a third time"));
    }
}

TEST(BsdlParser, PortTypesOfTheStandardsPackagesAreRead) {
    const bsdl::Description d = bsdl::parse(files_text("pk_drv4.bsd"), "drv4.bsd");
    ASSERT_EQ(d.ports.size(), 9u);
    EXPECT_EQ(d.ports[0].type, "bit_vector");
    EXPECT_EQ(d.ports[2].type, "power_pos");
    EXPECT_EQ(d.ports[3].type, "power_0");
    EXPECT_EQ(d.ports[4].type, "linkage_mechanical_vector");
    EXPECT_THAT(d.ports[4].indexes(), ElementsAre(1, 2));
    EXPECT_EQ(d.pin_of("NC(2)"), "8");
}

// Files as other tools and systems save them: a board-test library's stamp
// line, a byte-order mark, CR line ends; each read as the plain file is.
TEST(BsdlParser, StampLineByteOrderMarkAndCrLineEndsAreRead) {
    const bsdl::Description stamped = bsdl::parse(files_text("pk_sens2.bsd"), "sens2.bsd");
    EXPECT_EQ(stamped.entity, "PK_SENS2");
    EXPECT_THAT(stamped.notes, ElementsAre("line 1: a test-system stamp line, ignored"));
    EXPECT_EQ(stamped.cells[2].port, "SENSE(0)");

    const bsdl::Description bom = bsdl::parse(files_text("pk_led3.bsd"), "led3.bsd");
    EXPECT_EQ(bom.entity, "PK_LED3");
    EXPECT_EQ(bom.pin_of("LED(2)"), "1");
    EXPECT_TRUE(bom.notes.empty());

    const std::string mac = files_text("pk_mac2.bsd");
    ASSERT_EQ(mac.find('\n'), std::string::npos);
    const bsdl::Description cr = bsdl::parse(mac, "mac2.bsd");
    EXPECT_EQ(cr.entity, "PK_MAC2");
    EXPECT_EQ(cr.pin_of("TDO"), "6");
    EXPECT_EQ(cr.cells[1].ccell, 0);
}

// The same fault on the same line whatever ends the lines, and after a
// stamp line or a byte-order mark: the line counts stay right.
TEST(BsdlParser, LineNumbersCountEveryKindOfLineEnd) {
    const std::string bad = replaced(kMcu, "PA(1),  input", "PC(1),  input");
    const int line = line_of(bad, "PC(1),  input");
    auto with_ends = [](std::string text, const std::string& end) {
        std::string out;
        for (char c : text) out += c == '\n' ? end : std::string(1, c);
        return out;
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"LF", bad},
        {"CR LF", with_ends(bad, "\r\n")},
        {"CR", with_ends(bad, "\r")},
        {"byte-order mark, CR LF", "\xEF\xBB\xBF" + with_ends(bad, "\r\n")},
        {"stamp line instead of the first comment, CR", with_ends(replaced(bad, "-- A small", "!!!!  9 0 1 17  Abc"), "\r")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            bsdl::parse(c.text, "m.bsd");
            ADD_FAILURE() << "parsed";
        } catch (const bsdl::ParseError& e) {
            EXPECT_EQ(e.line(), line) << e.what();
            EXPECT_THAT(e.what(), HasSubstr("names port PC"));
        }
    }
    // A byte-order mark is passed over only at the start.
    EXPECT_THROW(bsdl::parse("-- x\n\xEF\xBB\xBF" + kMcu, "m.bsd"), bsdl::ParseError);
}

// A generated part with `cells` input cells on one vector port, each cell's
// text in `pieces` string fragments on lines of their own.
std::string generated(int cells, int pieces) {
    std::string text = "entity GEN is port (P : in bit_vector (0 to " + std::to_string(cells - 1) +
                       "); TCK, TMS, TDI : in bit; TDO : out bit);\n"
                       "attribute INSTRUCTION_LENGTH of GEN : entity is 2;\n"
                       "attribute INSTRUCTION_OPCODE of GEN : entity is \"BYPASS (11)\";\n"
                       "attribute INSTRUCTION_CAPTURE of GEN : entity is \"01\";\n"
                       "attribute BOUNDARY_LENGTH of GEN : entity is " + std::to_string(cells) + ";\n"
                       "attribute BOUNDARY_REGISTER of GEN : entity is\n";
    for (int c = 0; c < cells; ++c) {
        const std::string n = std::to_string(c);
        const std::string parts[] = {n + " (BC_4,", " P(" + n + "),", " input,", " X)"};
        const std::string tail = c + 1 < cells ? "," : "";
        for (int k = 0; k < pieces; ++k) {
            std::string piece;
            for (int q = k * 4 / pieces; q < (k + 1) * 4 / pieces; ++q) piece += parts[q];
            if (k + 1 == pieces) piece += tail;
            text += "\"" + piece + "\"" + (c + 1 == cells && k + 1 == pieces ? ";\n" : " &\n");
        }
    }
    return text + "end GEN;\n";
}

TEST(BsdlParser, ARegisterInTwoHundredThousandFragmentsKeepsItsLines) {
    const std::string text = generated(50000, 4);
    const bsdl::Description d = bsdl::parse(text, "gen.bsd");
    ASSERT_EQ(d.cells.size(), 50000u);
    EXPECT_EQ(d.cells[49999].port, "P(49999)");
    // Faults in the first, a middle and the last fragment name their lines.
    for (const char* from : {"\" P(0),\"", "\" P(31234),\"", "\" X)\";"}) {
        SCOPED_TRACE(from);
        const std::string bad = replaced(text, from, std::string(from) == "\" X)\";" ? "\" Y)\";" : "\" Q(0),\"");
        const int line = line_of(bad, std::string(from) == "\" X)\";" ? "\" Y)\";" : "\" Q(0),\"");
        try {
            bsdl::parse(bad, "gen.bsd");
            ADD_FAILURE() << "parsed";
        } catch (const bsdl::ParseError& e) {
            EXPECT_EQ(e.line(), line) << e.what();
        }
    }
}

TEST(BsdlParser, ACancelledParseStopsWithCancelled) {
    const std::string text = generated(60000, 1);
    // Asked at once: a flag already set stops the parse before it reads.
    int asked = 0;
    EXPECT_THROW(bsdl::parse(text, "gen.bsd", [&] { return ++asked > 0; }), bsdl::Cancelled);
    EXPECT_EQ(asked, 1);

    // How often a whole parse asks.
    std::atomic<int> calls{0};
    bsdl::parse(text, "gen.bsd", [&] { return ++calls < 0; });
    const int whole = calls.load();
    ASSERT_GT(whole, 20);

#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)  // std::thread (not in the win32 thread model)
    // A flag set from another thread while the parse runs: the parse stops
    // at its next question, long before the end.
    calls = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> calls_when_set{0};
    std::thread ctrl_c([&] {
        while (calls.load() < 3) std::this_thread::yield();
        calls_when_set = calls.load();
        stop = true;
    });
    try {
        bsdl::parse(text, "gen.bsd", [&] {
            ++calls;
            return stop.load();
        });
        ADD_FAILURE() << "parsed to the end";
    } catch (const bsdl::Cancelled& e) {
        EXPECT_THAT(e.what(), HasSubstr("gen.bsd"));
    }
    ctrl_c.join();
    EXPECT_LE(calls.load(), calls_when_set.load() + 2);
    EXPECT_LT(calls.load(), whole);
#endif
}

#ifndef _WIN32  // setenv; the Windows folder follows %LOCALAPPDATA%
struct EnvGuard {
    std::string name;
    std::string old;
    bool had;
    EnvGuard(const char* n, const std::string& value) : name(n), had(std::getenv(n) != nullptr) {
        if (had) old = std::getenv(n);
        ::setenv(n, value.c_str(), 1);
    }
    ~EnvGuard() { had ? (void)::setenv(name.c_str(), old.c_str(), 1) : (void)::unsetenv(name.c_str()); }
};

TEST(BsdlLibrary, AFolderGivesItsGoodFilesAndNamesEveryBadOne) {
    const fs::path dir = testing_support::make_temp_dir("pelko_bsdl_");
    std::ofstream(dir / "a_good.bsd") << kMcu;
    std::ofstream(dir / "b_bad.BSDL") << replaced(kMcu, "is \"00101\";", "is \"00110\";");
    std::ofstream(dir / "c_notes.txt") << "not read: no BSDL extension";
    std::ofstream(dir / "d_good.bsm") << read_file(fs::path(BSDL_FILES) / "pk_cpld4.bsdl");
    fs::create_directory(dir / "e_sub.bsd");
    bsdl::Library lib;
    bsdl::load(lib, dir.string(), true);
    bsdl::load(lib, (dir / "missing.bsd").string(), true);
    bsdl::load(lib, (dir / "missing_default").string(), false);
    ASSERT_EQ(lib.parts.size(), 2u);
    EXPECT_EQ(lib.parts[0].entity, "PK_MCU12");
    EXPECT_EQ(lib.parts[1].entity, "pk_cpld4");
    ASSERT_EQ(lib.skipped.size(), 3u);
    EXPECT_THAT(lib.skipped[0], HasSubstr("b_bad.BSDL:" + std::to_string(line_of(kMcu, "INSTRUCTION_CAPTURE of")) +
                                          ": INSTRUCTION_CAPTURE '00110' does not end in 01"));
    EXPECT_THAT(lib.skipped[1], HasSubstr("e_sub.bsd: not a regular file"));
    EXPECT_THAT(lib.skipped[2], HasSubstr("missing.bsd: no such file or folder"));
    EXPECT_EQ(lib.by_entity("PK_CPLD4"), &lib.parts[1]);
    EXPECT_THAT(lib.matching(0x5123446Fu), ElementsAre(&lib.parts[0]));
    EXPECT_TRUE(lib.matching(0x5123446Du).empty());
    fs::remove_all(dir);
}

TEST(BsdlLibrary, ACancelledLoadStopsAndKeepsWhatItRead) {
    const fs::path dir = testing_support::make_temp_dir("pelko_bsdl_");
    for (const char* name : {"a.bsd", "b.bsd", "c.bsd"}) std::ofstream(dir / name) << kMcu;
    bsdl::Library lib;
    EXPECT_THROW(bsdl::load(lib, dir.string(), true, [] { return true; }), bsdl::Cancelled);
    EXPECT_TRUE(lib.parts.empty());
    EXPECT_TRUE(lib.skipped.empty());
    // Stopped on the second file: the first is kept, the second not skipped.
    int asked = 0;
    const std::string second = (dir / "b.bsd").string();
    bool second_reached = false;
    try {
        bsdl::load(lib, dir.string(), true, [&] {
            ++asked;
            return second_reached = asked > 2;  // once before a.bsd, once as its parse starts
        });
        ADD_FAILURE() << "loaded to the end";
    } catch (const bsdl::Cancelled& e) {
        EXPECT_THAT(e.what(), HasSubstr(second));
    }
    EXPECT_TRUE(second_reached);
    EXPECT_EQ(lib.parts.size(), 1u);
    EXPECT_TRUE(lib.skipped.empty());
    fs::remove_all(dir);
}

TEST(BsdlLibrary, ThePerUserFolderFollowsTheEnvironment) {
    EnvGuard data("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(bsdl::user_folder(), "/data/home/pelko_tstr/bsdl");
    EnvGuard relative("XDG_DATA_HOME", "relative/ignored");
    EnvGuard home("HOME", "/home/tech");
    EXPECT_EQ(bsdl::user_folder(), "/home/tech/.local/share/pelko_tstr/bsdl");
}
#endif

}  // namespace

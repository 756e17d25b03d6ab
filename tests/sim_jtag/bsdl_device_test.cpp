// Devices with a boundary register, and boards built from BSDL files: what
// SAMPLE captures (steady and toggling pins), how the register shifts, what
// a device takes from its file, and the board items that are refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"
#include "bsdl_device.h"
#include "jtag_device.h"
#include "temp_dir.h"

namespace {

using sim::JtagDevice;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One TCK at a time, as the device sees it.
std::vector<bool> shift(JtagDevice& d, const std::vector<bool>& tdi) {
    std::vector<bool> tdo;
    for (std::size_t k = 0; k < tdi.size(); ++k) tdo.push_back(d.clock(k + 1 == tdi.size(), tdi[k]));
    return tdo;
}
void tms(JtagDevice& d, std::initializer_list<int> levels) {
    for (int level : levels) d.clock(level != 0, false);
}

TEST(BoundaryRegister, SampleCapturesThePinsAndTogglingPinsChangeEachCapture) {
    JtagDevice::Config c{4, 0x0123446Fu, 0b0101};
    c.sample_opcode = 0b0010;
    c.idcode_opcode = 0b0001;
    c.boundary = {1, 0, JtagDevice::kToggling, 1};
    JtagDevice d(c);
    tms(d, {1, 1, 1, 1, 1, 0, 1, 1, 0, 0});  // Shift-IR
    shift(d, {false, true, false, false});  // SAMPLE, LSB first
    tms(d, {1, 0});                          // Update-IR, Run-Test/Idle
    EXPECT_EQ(d.selected_register(), JtagDevice::DataRegister::boundary);
    std::vector<std::vector<bool>> reads;
    for (int n = 0; n < 3; ++n) {
        tms(d, {1, 0, 0});  // Select-DR, Capture-DR, Shift-DR
        reads.push_back(shift(d, {true, true, false, true, false, false, false, false}));
        tms(d, {1, 0});
    }
    // Cell 0 first; after the four cells, TDI four clocks late.
    EXPECT_THAT(reads[0], ElementsAre(1, 0, 0, 1, 1, 1, 0, 1));
    EXPECT_THAT(reads[1], ElementsAre(1, 0, 1, 1, 1, 1, 0, 1));
    EXPECT_THAT(reads[2], ElementsAre(1, 0, 0, 1, 1, 1, 0, 1));
    tms(d, {1, 1, 1, 1, 1});
    EXPECT_EQ(d.selected_register(), JtagDevice::DataRegister::idcode);
}

TEST(BoundaryRegister, ConfigurationsThatCannotBeAreRefused) {
    auto with = [](std::optional<std::uint64_t> op, std::vector<std::uint8_t> cells) {
        JtagDevice::Config c{4, std::nullopt, 0b01};
        c.sample_opcode = op;
        c.boundary = std::move(cells);
        return c;
    };
    EXPECT_THROW(JtagDevice(with(0b0010, {})), std::invalid_argument);
    EXPECT_THROW(JtagDevice(with(std::nullopt, {0})), std::invalid_argument);
    EXPECT_THROW(JtagDevice(with(0b1111, {0})), std::invalid_argument);   // BYPASS
    EXPECT_THROW(JtagDevice(with(0b10000, {0})), std::invalid_argument);  // does not fit
    EXPECT_THROW(JtagDevice(with(0b0010, {3})), std::invalid_argument);
    EXPECT_NO_THROW(JtagDevice(with(0b0010, {0, 1, 2})));
}

const std::string kMcu = std::string(BSDL_FILES) + "/pk_mcu12.bsd";

TEST(BsdlBoard, ADeviceTakesItsFileAndThePinsOfItsItem) {
    const std::string item = "@" + kMcu + "[pa(0)=1;TXD=t]";
    const sim::BoardLayout layout = sim::parse_board_layout("0x4BA00477/4," + item);
    ASSERT_EQ(layout.devices.size(), 2u);
    const JtagDevice::Config& c = layout.devices[1];
    EXPECT_EQ(c.ir_length, 5u);
    EXPECT_EQ(c.ir_capture, 0b00101u);
    EXPECT_EQ(c.idcode, 0x0123446Fu);  // the file's X version bits read 0
    EXPECT_EQ(c.idcode_opcode, 0b00001u);
    EXPECT_EQ(c.sample_opcode, 0b00010u);
    ASSERT_EQ(c.boundary.size(), 26u);
    // Every cell of a named pin captures its level: PA(0) has cells 0 and 1,
    // TXD cells 17 and 18.
    EXPECT_EQ(c.boundary[0], 1);
    EXPECT_EQ(c.boundary[1], 1);
    EXPECT_EQ(c.boundary[17], JtagDevice::kToggling);
    EXPECT_EQ(c.boundary[18], JtagDevice::kToggling);
    EXPECT_EQ(c.boundary[3], 0);
    // Written out as given, and read back to the same board.
    EXPECT_EQ(sim::board_layout_text(layout), "0x4BA00477/4/0x1," + item);
    EXPECT_EQ(sim::parse_board_layout(sim::board_layout_text(layout)), layout);
}

// REGISTER_ACCESS gives a part built from its file the registers the file
// describes: each its own length, selected by its instruction, giving back
// what was last updated into it; and the file's instructions by name.
TEST(BsdlBoard, RegistersOfTheFileAreThePartsOwn) {
    const JtagDevice::Config c = sim::bsdl_device("@" + std::string(BSDL_FILES) + "/pk_ram16.bsd");
    ASSERT_EQ(c.plain_registers.size(), 3u);
    EXPECT_EQ(c.plain_registers[0], (JtagDevice::Config::PlainRegister{"USERDATA", 0b100000, 16}));
    EXPECT_EQ(c.plain_registers[1], (JtagDevice::Config::PlainRegister{"STORE", 0b100001, 100000}));
    EXPECT_EQ(c.plain_registers[2], (JtagDevice::Config::PlainRegister{"BULK", 0b100010, 3000000}));
    std::vector<std::string> names;
    for (const auto& i : c.instructions) names.push_back(i.name);
    EXPECT_THAT(names, ElementsAre("USER1", "USER2", "USER3", "EXTEST", "SAMPLE", "IDCODE", "BYPASS"));

    JtagDevice d(c);
    tms(d, {1, 1, 1, 1, 1, 0, 1, 1, 0, 0});                   // Shift-IR
    shift(d, {false, false, false, false, false, true});  // USER1, LSB first
    tms(d, {1, 0});                                         // Update-IR, Run-Test/Idle
    EXPECT_EQ(d.data_register_name(), "USERDATA");
    std::vector<bool> word(16);
    for (std::size_t k = 0; k < word.size(); ++k) word[k] = (0xB5A3 >> k) & 1;
    tms(d, {1, 0, 0});  // Shift-DR
    shift(d, word);
    tms(d, {1, 0});     // Update-DR latches it
    tms(d, {1, 0, 0});  // captured again
    EXPECT_EQ(shift(d, std::vector<bool>(16, false)), word);
}

TEST(BsdlBoard, MistakesAreRefusedWithTheReason) {
    const std::filesystem::path dir = testing_support::make_temp_dir("pelko_bsdl_board_");
    std::ofstream(dir / "bad.bsd") << "entity B is\n  port (A : in bit);\n  attribute INSTRUCTION_LENGTH of B : entity is 1;\n";
    const std::string bad = (dir / "bad.bsd").string();
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"@", "needs a BSDL file's name"},
        {"@[A=1]", "needs a BSDL file's name"},
        {"@/nonexistent/x.bsd", "no such file or folder"},
        {"@" + bad, bad + ":3: INSTRUCTION_LENGTH must be a whole number from 2 to 64"},
        {"@" + kMcu + "[PA(0)=2]", "PORT=0, PORT=1 or PORT=t"},
        {"@" + kMcu + "[PA(0)]", "PORT=0, PORT=1 or PORT=t"},
        {"@" + kMcu + "[=1]", "PORT=0, PORT=1 or PORT=t"},
        {"@" + kMcu + "[PA(0)=1;pa(0)=0]", "given twice"},
        {"@" + kMcu + "[VDD=1]", "VDD has no cell in the boundary register of PK_MCU12"},
        {"@" + kMcu + "PA(0)=1]", "no '['"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            sim::parse_board_layout(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.reason));
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

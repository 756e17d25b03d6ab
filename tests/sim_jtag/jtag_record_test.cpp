// The JTAG-level record of a simulated board: the lines of a reset, a run of
// clocks, an instruction scan and a data scan on a two-device board, driven
// clock by clock; the hex form of bits; a record that cannot be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "jtag_record.h"

namespace {

using sim::Board;
using sim::JtagDevice;
using sim::JtagRecord;

void clock_tms(Board& b, std::initializer_list<int> levels) {
    for (int level : levels) b.clock(level != 0, false);
}
// Shifts `bits` bits of `value` (bit 0 first) from a Shift state, the last
// clock going on to Exit1.
void shift(Board& b, std::uint64_t value, unsigned bits) {
    for (unsigned k = 0; k < bits; ++k) b.clock(k + 1 == bits, (value >> k) & 1);
}

TEST(JtagRecord, ScansResetsAndRunsAreWrittenAsTheyEnd) {
    // Device 1 (on TDO): IDCODE, 4-bit IR; device 2 (on TDI): 3-bit IR whose
    // opcode 0b010 selects a named 12-bit register.
    JtagDevice::Config first;
    first.idcode = 0x4BA00477;
    JtagDevice::Config second;
    second.ir_length = 3;
    second.select_register("USERCODE", 0b010, 12);
    Board board({{first, second}, {}});
    std::vector<std::string> lines;
    board.set_record(std::make_unique<JtagRecord>([&](const std::string& line) {
        lines.push_back(line);
        return std::string();
    }));

    clock_tms(board, {1, 1, 1, 0, 0, 0});  // four clocks in reset, two in Idle
    clock_tms(board, {1, 1, 0, 0});       // a third in Idle, on to Shift-IR
    // Seven bits: the first four end in device 1 (0b0110, which it does not
    // know), the last three in device 2 (0b010, its USERCODE).
    shift(board, 0b010'0110, 7);
    clock_tms(board, {1, 0});     // Update-IR, Idle
    clock_tms(board, {1, 0, 0});  // Select-DR, Capture-DR, Shift-DR
    // Device 1 is in BYPASS: 13 bits, then two clocks in Pause-DR, then one
    // more bit, a 1.
    shift(board, 0xABC, 13);
    clock_tms(board, {0, 0, 1, 0});  // Pause-DR twice, Exit2, Shift-DR
    shift(board, 1, 1);
    // Update-DR latches the last 12 bits, 0x2ABC >> 2; the next scan reads them.
    clock_tms(board, {1, 1, 0, 0});
    shift(board, 0, 13);
    clock_tms(board, {1, 1, 1, 1, 1});  // Update-DR, Select-DR, Select-IR, reset
    board.record()->finish();

    const std::vector<std::string> expected = {
        "reset 4",
        "run Run-Test/Idle 3",
        // Device 2 puts out its capture 001, then what came in; device 1
        // takes that and puts out its capture 0001, then what came in.
        "scan IR device 1 0x6 in 7:31 out 7:11",
        "scan IR device 2 USERCODE in 7:26 out 7:31",
        "run Run-Test/Idle 1",
        "run Pause-DR 2",
        "scan DR device 1 BYPASS in 14:0000 out 14:0000",
        "scan DR device 2 USERCODE in 14:2abc out 14:0000",
        "scan DR device 1 BYPASS in 13:0aaf out 13:155e",
        "scan DR device 2 USERCODE in 13:0000 out 13:0aaf",
        "reset 1",
    };
    EXPECT_EQ(lines, expected);
}

TEST(JtagRecord, HexCarriesExactlyTheShiftedBitsMostSignificantDigitFirst) {
    const struct {
        std::vector<std::uint8_t> packed;
        std::uint64_t length;
        const char* text;
    } cases[] = {
        {{}, 0, "0:0"},
        {{0xFF}, 1, "1:1"},
        {{0xFF}, 3, "3:7"},
        {{0xA5}, 8, "8:a5"},
        {{0x34, 0xF2}, 9, "9:034"},
        {{0x34, 0x12}, 16, "16:1234"},
        {{0xFF, 0xFF, 0xFF}, 17, "17:1ffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(sim::hex_bits(c.packed, c.length), c.text) << c.length;
}

TEST(JtagRecord, AFailedLineStopsTheRecordAndKeepsItsReason) {
    int calls = 0;
    JtagRecord record([&](const std::string&) {
        ++calls;
        return std::string("cannot write j.txt: No space left on device");
    });
    record.clock(sim::TapState::TestLogicReset, sim::TapState::RunTestIdle);
    record.clock(sim::TapState::RunTestIdle, sim::TapState::RunTestIdle);
    record.clock(sim::TapState::RunTestIdle, sim::TapState::SelectDrScan);
    record.finish();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(record.failure(), "cannot write j.txt: No space left on device");
}

}  // namespace

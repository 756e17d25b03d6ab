// --probe and --lpt-map on the Windows driver path, over the recording fakes
// of Windows: an add-in card's base address is surveyed, enabled and driven
// like a standard port. Built on every host; under wine64 in the Windows check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "probe.h"
#include "win/win_driver_backend.h"
#include "win/win_fakes.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace station_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using zeb_io::win::RecordingPortIo;
using zeb_io::win::RecordingWinApi;
using zeb_io::win::WinFn;

// The ports of the enable requests, in order (2 input bytes, low first).
std::vector<std::uint16_t> enabled_ports(const RecordingWinApi& api) {
    std::vector<std::uint16_t> ports;
    for (const auto& call : api.calls_of(WinFn::DeviceIoControl))
        if (call.input.size() == 2) ports.push_back(static_cast<std::uint16_t>(call.input[0] | call.input[1] << 8));
    return ports;
}

std::vector<std::uint16_t> five_from(std::uint16_t base) {
    std::vector<std::uint16_t> ports;
    for (std::uint16_t r = 0; r < 5; ++r) ports.push_back(static_cast<std::uint16_t>(base + r));
    return ports;
}

struct MapCase {
    const char* name;
    std::array<std::uint16_t, 3> port_numbers;  // what --lpt-map made of LPT 1, 2, 3
    std::array<std::uint16_t, 3> bases;         // what the survey must try
};

class WindowsProbeMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(WindowsProbeMap, SurveysTheMappedBasesThroughTheDriver) {
    const MapCase& c = GetParam();
    RecordingWinApi api;
    RecordingPortIo io;
    std::ostringstream out;
    const std::vector<pelko_tstr::ProbedItem> items = pelko_tstr::survey_windows_with(api, io, out, c.port_numbers);

    ASSERT_EQ(items.size(), 3u);
    std::vector<std::uint16_t> expected_requests;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].port_number, c.port_numbers[i]);
        EXPECT_EQ(items[i].base, c.bases[i]);
        EXPECT_TRUE(items[i].usable) << items[i].reason;
        const std::vector<std::uint16_t> five = five_from(c.bases[i]);
        expected_requests.insert(expected_requests.end(), five.begin(), five.end());
    }
    EXPECT_THAT(enabled_ports(api), ElementsAreArray(expected_requests));
    // Each item's status register is read; nothing is written.
    ASSERT_EQ(io.accesses.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(io.accesses[i].write);
        EXPECT_EQ(io.accesses[i].port, c.bases[i] + 1);
    }
    // The survey tells how to reach an add-in card: --lpt-map works here.
    EXPECT_THAT(out.str(), HasSubstr("--lpt-map N=BASE makes it LPT N"));
    EXPECT_THAT(out.str(), HasSubstr("Device Manager"));

    std::ostringstream table;
    std::vector<pelko_tstr::ProbedItem> shown = items;
    EXPECT_EQ(pelko_tstr::report_items(shown, false, table), pelko_tstr::kExitPass);
    EXPECT_THAT(table.str(), HasSubstr("(--lpt-map changes them)"));
    char row[32];
    std::snprintf(row, sizeof row, "  2    0x%X", static_cast<unsigned>(c.bases[1]));
    EXPECT_THAT(table.str(), HasSubstr(row));
}

INSTANTIATE_TEST_SUITE_P(
    Maps, WindowsProbeMap,
    ::testing::Values(MapCase{"standard", {1, 2, 3}, {0x378, 0x278, 0x3BC}},
                      MapCase{"LPT 2 on a card", {1, 0xD010, 3}, {0x378, 0xD010, 0x3BC}},
                      MapCase{"every item on cards", {0xE000, 0xD010, 0xFFFB}, {0xE000, 0xD010, 0xFFFB}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A START's controller start-up on a mapped item asks the driver for the
// card's five registers and then drives them, not the standard base.
TEST(WindowsLptMap, TheLinkEnablesAndDrivesTheCardsRegisters) {
    zeb_io::reset();
    zuzadize::reset();
    RecordingWinApi api;
    RecordingPortIo io;
    zeb_io::select_backend(std::make_unique<zeb_io::win::WinDriverBackend>(api, io));
    zeb_io::open_driver();
    zuzadize::init_controller(0xD010);
    zeb_io::close_driver();
    zeb_io::reset();
    zuzadize::reset();

    EXPECT_THAT(enabled_ports(api), ElementsAreArray(five_from(0xD010)));
    ASSERT_FALSE(io.accesses.empty());
    for (const auto& access : io.accesses) {
        EXPECT_GE(access.port, 0xD010);
        EXPECT_LE(access.port, 0xD014);
    }
}

}  // namespace
}  // namespace station_test

// The transcript grammar of the soak must tell the shapes the procedure can
// produce from near misses; otherwise the soak's shape check proves nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcript_shapes.h"

namespace {

using Lines = std::vector<std::string>;

Lines scans(int n) { return Lines(static_cast<std::size_t>(n), "scan io passed - 3 Msec"); }
Lines advice() {
    return {"", "     EPP MODE NOT FOUND", "1. Make sure Pelko is powered", "    and attached to port",
            "2. Check CMOS Setup for EPP Mode", ""};
}
Lines cat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
const Lines kHead{"Loopback test", "INIT CONTROLLER passed", "EPP mode enabled", "TAP RESET passed"};

struct ShapeCase {
    const char* name;
    Lines lines;
    bool valid;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class TranscriptShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(TranscriptShapes, GrammarAcceptsExactlyTheProcedureShapes) {
    EXPECT_EQ(soak::valid_transcript(GetParam().lines), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Soak, TranscriptShapes,
    ::testing::Values(
        ShapeCase{"clean_run", cat({kHead, scans(5), {"Loopback test complete"}}), true},
        ShapeCase{"nothing_found", cat({{"Loopback test", "Nothing found on port"}, advice()}), true},
        ShapeCase{"fennock", cat({{"Loopback test", "Fennock detected"}, advice()}), true},
        ShapeCase{"left_over_time_out", {"Loopback test", "Pelko TIME OUT"}, true},
        ShapeCase{"time_out_at_tap_reset",
                  {"Loopback test", "INIT CONTROLLER passed", "EPP mode enabled", "Pelko TIME OUT"}, true},
        ShapeCase{"time_out_in_first_scan", cat({kHead, {"Pelko TIME OUT"}}), true},
        ShapeCase{"time_out_after_four_scans", cat({kHead, scans(4), {"Pelko TIME OUT"}}), true},
        ShapeCase{"not_in_epp_mode_with_advice",
                  cat({{"Loopback test", "INIT CONTROLLER passed", "Not in EPP mode", "TAP RESET passed"}, scans(5),
                       {"Loopback test complete"}, advice()}),
                  true},
        ShapeCase{"zero_ms_scan", cat({kHead, {"scan io passed - 0 Msec"}, {"Pelko TIME OUT"}}), true},

        ShapeCase{"empty", {}, false},
        ShapeCase{"six_scans", cat({kHead, scans(6), {"Loopback test complete"}}), false},
        ShapeCase{"complete_after_four_scans", cat({kHead, scans(4), {"Loopback test complete"}}), false},
        ShapeCase{"five_scans_then_time_out", cat({kHead, scans(5), {"Pelko TIME OUT"}}), false},
        ShapeCase{"stopped_without_time_out", cat({kHead, scans(2)}), false},
        ShapeCase{"advice_after_a_found_controller",
                  cat({kHead, scans(5), {"Loopback test complete"}, advice()}), false},
        ShapeCase{"nothing_found_without_advice", {"Loopback test", "Nothing found on port"}, false},
        ShapeCase{"not_in_epp_mode_without_advice",
                  cat({{"Loopback test", "INIT CONTROLLER passed", "Not in EPP mode", "TAP RESET passed"}, scans(5),
                       {"Loopback test complete"}}),
                  false},
        ShapeCase{"leading_zero_ms", cat({kHead, {"scan io passed - 07 Msec"}, {"Pelko TIME OUT"}}), false},
        ShapeCase{"line_after_time_out", {"Loopback test", "Pelko TIME OUT", "TAP RESET passed"}, false},
        ShapeCase{"code_text_that_nothing_sets", cat({kHead, {"UNKNOWN ERROR "}, scans(5), {"Loopback test complete"}}),
                  false},
        ShapeCase{"missing_epp_line", {"Loopback test", "INIT CONTROLLER passed", "TAP RESET passed", "Pelko TIME OUT"},
                  false}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

}  // namespace

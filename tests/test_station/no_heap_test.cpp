// A whole START run on the simulator, through the procedure itself, makes no
// heap allocation: start-up, TAP reset, ten scans, the comparisons and the
// transcript lines included. The window keeps its lines in storage it reuses,
// so that anything counted is the procedure's own.
#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "loopback.h"
#include "reusing_window.h"
#include "scenarios.h"
#include "simulated_backend.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace {

TEST(NoHeap, CleanStartRunAllocatesNothing) {
    for (int speed_item : {0, 4}) {
        zeb_io::reset();
        zuzadize::reset();
        pelko_tstr_m::reset();
        zeb_io::select_backend(sim::make_simulated_backend(sim::parse_scenario("healthy")));
        zeb_io::open_driver();
        testing_support::ReusingWindow window(speed_item);
        pelko_tstr_m::Button1Click(window);  // warm-up: first-use allocations of the window
        ASSERT_TRUE(window.clean_run());

        alloc_counter::Scope scope;
        pelko_tstr_m::Button1Click(window);
        const std::uint64_t allocations = scope.count();
        EXPECT_EQ(allocations, 0u) << "speed item " << speed_item;
        EXPECT_TRUE(window.clean_run());
    }
    zeb_io::reset();
}

}  // namespace

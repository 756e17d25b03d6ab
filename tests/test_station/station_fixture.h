// Common set-up of the test-station tests: a fresh program state (port
// access, link, test module), a simulated machine from a --simulate scenario,
// and a hand-driven millisecond clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_window.h"
#include "loopback.h"
#include "mm_timer.h"
#include "scenarios.h"
#include "simulated_backend.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace station_test {

// Every clock reading advances the clock by `step` ms.
struct SteppingClock {
    std::uint32_t now = 1000;
    std::uint32_t step = 7;
    int reads = 0;
    int reads_outside_period = 0;  // readings taken without a resolution request
    void install() {
        mm_timer::set_clock([this] {
            ++reads;
            if (mm_timer::held_periods() != 1) ++reads_outside_period;
            const std::uint32_t value = now;
            now += step;
            return value;
        });
    }
};

class StationTest : public ::testing::Test {
protected:
    void SetUp() override {
        zeb_io::reset();
        zuzadize::reset();
        pelko_tstr_m::reset();
        clock.install();
    }
    void TearDown() override {
        mm_timer::set_clock(nullptr);
        zeb_io::reset();
        zuzadize::reset();
        pelko_tstr_m::reset();
    }

    // Puts the scenario's machine behind port access and runs start-up.
    sim::SimulatedBackend& use_scenario(const std::string& scenario) {
        auto machine = sim::make_simulated_backend(sim::parse_scenario(scenario));
        sim::SimulatedBackend& ref = *machine;
        zeb_io::reset();
        zeb_io::select_backend(std::move(machine));
        zeb_io::open_driver();
        return ref;
    }

    // One press of START with the window's general error handling around it.
    bool press_start() {
        return pelko_tstr_m::run_handler(window, [this] { pelko_tstr_m::Button1Click(window); });
    }

    static std::vector<std::string> scan_lines(int count, std::uint32_t ms) {
        return std::vector<std::string>(count, "scan io passed - " + std::to_string(ms) + " Msec");
    }
    static std::vector<std::string> head_lines() {
        return {"Loopback test", "INIT CONTROLLER passed", "EPP mode enabled", "TAP RESET passed"};
    }
    static std::vector<std::string> advice_lines() {
        return {"",
                "     EPP MODE NOT FOUND",
                "1. Make sure Pelko is powered",
                "    and attached to port",
                "2. Check CMOS Setup for EPP Mode",
                ""};
    }
    static std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    FakeWindow window;
    SteppingClock clock;
};

}  // namespace station_test

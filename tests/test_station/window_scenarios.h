// START in a window, scenario by scenario: what the operator sees when the
// run has ended. One table for the tests of every window implementation (the
// Qt window offscreen, the Win32 window under Wine), so that the windows are
// held to the same outcomes.
//
// The clock of the station fixture advances 7 ms per reading, so every timed
// scan shows "scan io passed - 7 Msec".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace station_test {

struct WindowScenario {
    const char* scenario;  // for --simulate; "" for no port back-end at all
    int lpt_item = 0;
    int speed_item = 0;
    std::vector<std::string> transcript;
    std::string pass, fail;
    bool epp = false, connected = false, fennock = false;  // SMC and EPP Bios stay unchecked
    std::vector<std::string> messages;  // the message boxes' texts, in order
    bool error = false;                 // the box tells an error (its text starts with `messages`)
    int beeps = 1;
    std::uint16_t lpt_base = 0;  // where the controller start-up looked; 0: not checked
};

inline std::vector<WindowScenario> window_scenarios() {
    const std::vector<std::string> head = {"Loopback test", "INIT CONTROLLER passed", "EPP mode enabled",
                                           "TAP RESET passed"};
    const std::vector<std::string> advice = {"",
                                             "     EPP MODE NOT FOUND",
                                             "1. Make sure Pelko is powered",
                                             "    and attached to port",
                                             "2. Check CMOS Setup for EPP Mode",
                                             ""};
    auto lines = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    auto scans = [](int count) { return std::vector<std::string>(count, "scan io passed - 7 Msec"); };
    const std::vector<std::string> complete = {"Loopback test complete"};
    auto on = [](const char* scenario, int lpt_item = 0, int speed_item = 0) {
        WindowScenario s;
        s.scenario = scenario;
        s.lpt_item = lpt_item;
        s.speed_item = speed_item;
        return s;
    };

    std::vector<WindowScenario> table;
    {
        WindowScenario s = on("healthy");
        s.transcript = lines({head, scans(5), complete});
        s.pass = "5", s.fail = "0", s.epp = s.connected = true, s.lpt_base = 0x378;
        table.push_back(s);
    }
    {
        WindowScenario s = on("healthy:3", 2, 7);
        s.transcript = lines({head, scans(5), complete});
        s.pass = "5", s.fail = "0", s.epp = s.connected = true, s.lpt_base = 0x3BC;
        table.push_back(s);
    }
    {
        WindowScenario s = on("empty");
        s.transcript = lines({{"Loopback test", "Nothing found on port"}, advice});
        s.pass = "--", s.fail = "--", s.messages = {"Nothing found on port"};
        table.push_back(s);
    }
    {
        WindowScenario s = on("fennock");
        s.transcript = lines({{"Loopback test", "Fennock detected"}, advice});
        s.pass = "--", s.fail = "--", s.fennock = true;
        table.push_back(s);
    }
    {
        WindowScenario s = on("timeout-timed:3");
        s.transcript = lines({head, scans(2), {"Pelko TIME OUT"}});
        s.pass = "2", s.fail = "0", s.epp = s.connected = true;
        table.push_back(s);
    }
    {
        WindowScenario s = on("wrong-bytes:5:0,5,9");
        s.transcript = lines({head, scans(5), complete});
        s.pass = "4", s.fail = "3", s.epp = s.connected = true;
        table.push_back(s);
    }
    {
        // No port can be reached: the window's error handling shows the
        // error, and the rest of START (check boxes, beep, advice) is left out.
        WindowScenario s = on("");
        s.transcript = {"Loopback test"};
        s.pass = "--", s.fail = "--", s.messages = {"port 0x378"}, s.error = true, s.beeps = 0;
        table.push_back(s);
    }
    return table;
}

}  // namespace station_test

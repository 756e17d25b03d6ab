// A line database that holds the connection (a server gone from the
// network), for the windows' tests of their outbox send: the sender it
// gives is held until the test lets it go or `hold` has passed, and counts
// its calls and how many run at once. It naps on the program's own
// StopSignal, which every build has (the 32-bit Windows one has no
// std::this_thread).
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "os_thread.h"
#include "run_report.h"

class SlowSender {
public:
    explicit SlowSender(std::chrono::milliseconds hold) : hold_(hold) {}
    pelko_tstr::OutboxSender sender() {
        return [this](const std::string&, const std::string&) {
            const int now = ++in_flight;
            int most = most_at_once.load();
            while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
            }
            pelko_tstr::StopSignal never;
            const auto until = std::chrono::steady_clock::now() + hold_;
            while (!release && std::chrono::steady_clock::now() < until) never.wait_for(std::chrono::milliseconds(5));
            const int call = ++calls;
            --in_flight;
            return std::to_string(call) + " records wait for the line database: no answer";
        };
    }
    std::atomic<bool> release{false};
    std::atomic<int> in_flight{0}, most_at_once{0}, calls{0};

private:
    std::chrono::milliseconds hold_;
};

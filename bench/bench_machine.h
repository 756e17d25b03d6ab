// Set-up shared by the benchmarks: a fresh program state with the standard
// simulated machine (a Pelko controller on LPT 1) behind port access, and the
// controller brought up in loopback mode the way a START run does it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "loopback.h"
#include "parallel_port.h"
#include "simulated_backend.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace bench {

// Speed settings measured: 3 takes every data byte and TAP move through the
// ready handshake, 0 sends them with the port's hardware EPP write.
inline constexpr std::int64_t kHandshakeSpeed = 3;
inline constexpr std::int64_t kEppSpeed = 0;

// The speed group's item that gives a speed setting (items 0 and 1 both give
// speed 0, item n > 0 gives n - 1).
inline int speed_item(std::int64_t speed) { return speed == 0 ? 0 : static_cast<int>(speed) + 1; }

struct Machine {
    sim::SimulatedBackend* backend = nullptr;
    sim::ParallelPort* port = nullptr;  // LPT 1, where the controller sits
};

// Program start: link, port access and test module at their initial state,
// the standard machine chosen and opened.
inline Machine fresh_machine() {
    zeb_io::reset();
    zuzadize::reset();
    pelko_tstr_m::reset();
    auto machine = sim::make_standard_machine();
    Machine m{machine.get(), &machine->port(sim::kLpt1Base)};
    zeb_io::select_backend(std::move(machine));
    zeb_io::open_driver();
    return m;
}

inline std::uint64_t accesses(const sim::ParallelPort& port) { return port.reads() + port.writes(); }

// What a START run does before its scans: loopback on, controller start-up on
// LPT 1 at `speed`, TAP reset. True when the controller answered and no
// status code was raised.
inline bool start_loopback(std::int64_t speed) {
    zuzadize::state.loopback_mode = true;
    zuzadize::start_controller(1, speed_item(speed));
    if (zuzadize::take_status() != zuzadize::kStatusOk || !zuzadize::state.controller_detected) return false;
    zuzadize::tap_move(false, zuzadize::kRunTestIdle);
    return zuzadize::take_status() == zuzadize::kStatusOk && zuzadize::state.speed == speed;
}

// The best repetition, reported beside the median: on a shared machine the
// median also carries other tenants' load, the best repetition much less.
inline double best_of(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

}  // namespace bench

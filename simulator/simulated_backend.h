// The built-in port back-end "sim": a PC with parallel ports in memory.
//
// Works on every machine (open() never has advice). Access control behaves as
// on a real system: a read or write of a port that was never enabled throws
// zeb_io::PortError. An enabled address that no port decodes reads 0xFF and
// swallows writes, like an empty ISA address.
//
// The backend owns its ports; each port owns the device on its cable.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parallel_port.h"
#include "pelko_controller.h"
#include "port_backend.h"

namespace sim {

inline constexpr std::uint16_t kLpt1Base = 0x378;
inline constexpr std::uint16_t kLpt2Base = 0x278;
inline constexpr std::uint16_t kLpt3Base = 0x3BC;

class SimulatedBackend final : public zeb_io::PortBackend {
public:
    SimulatedBackend() = default;
    SimulatedBackend(const SimulatedBackend&) = delete;
    SimulatedBackend& operator=(const SimulatedBackend&) = delete;

    const char* name() const override { return "sim"; }
    bool simulated() const override { return true; }

    std::string open() override { return {}; }
    void enable(std::uint16_t port) override;
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;
    // Withdraws every enable; accesses after it throw.
    void close() override;

    bool is_enabled(std::uint16_t port) const { return enabled_[port]; }

    // Fits a port at `base` (registers base..base+4). Throws std::invalid_argument
    // if it would overlap a port already there.
    ParallelPort& add_port(std::uint16_t base, bool epp_mode = true);
    // The port at exactly `base`; find_port answers null, port() throws
    // std::out_of_range when there is none.
    ParallelPort* find_port(std::uint16_t base) const;
    ParallelPort& port(std::uint16_t base) const;
    // The controller on the port at `base`; throws std::out_of_range when the
    // port has none.
    PelkoController& controller_at(std::uint16_t base) const;
    std::size_t port_count() const { return ports_.size(); }

    // Accesses of enabled addresses that no port decodes.
    std::uint64_t unmapped_reads() const { return unmapped_reads_; }
    std::uint64_t unmapped_writes() const { return unmapped_writes_; }

private:
    ParallelPort* route(std::uint16_t port);
    [[noreturn]] void refuse(std::uint16_t port) const;

    std::vector<std::unique_ptr<ParallelPort>> ports_;
    std::bitset<65536> enabled_;
    bool closed_ = false;
    ParallelPort* last_hit_ = nullptr;  // most accesses go to the same port
    std::uint64_t unmapped_reads_ = 0;
    std::uint64_t unmapped_writes_ = 0;
};

// LPT 1, 2 and 3 at 0x378, 0x278 and 0x3BC, in EPP mode, with nothing on them.
std::unique_ptr<SimulatedBackend> make_empty_machine();
// The demo machine: make_empty_machine() with a Pelko controller on LPT 1,
// a one-device scan chain behind it, answering without delay.
std::unique_ptr<SimulatedBackend> make_standard_machine();

}  // namespace sim

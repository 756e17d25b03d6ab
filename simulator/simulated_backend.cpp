#include "simulated_backend.h"

#include <cstdio>
#include <stdexcept>

#include "scan_chain.h"

namespace sim {

void SimulatedBackend::enable(std::uint16_t port) {
    if (!closed_) enabled_[port] = true;
}

void SimulatedBackend::close() {
    closed_ = true;
    enabled_.reset();
}

void SimulatedBackend::refuse(std::uint16_t port) const {
    if (closed_) throw zeb_io::PortError(zeb_io::port_name(port) + ": the simulated ports have been closed");
    throw zeb_io::PortError(zeb_io::port_name(port) + ": access refused, the port was never enabled");
}

ParallelPort* SimulatedBackend::route(std::uint16_t port) {
    if (last_hit_ && static_cast<std::uint16_t>(port - last_hit_->base()) < ParallelPort::kRegisterCount) {
        return last_hit_;
    }
    for (const auto& p : ports_) {
        if (static_cast<std::uint16_t>(port - p->base()) < ParallelPort::kRegisterCount) {
            last_hit_ = p.get();
            return last_hit_;
        }
    }
    return nullptr;
}

std::uint8_t SimulatedBackend::read(std::uint16_t port) {
    if (!enabled_[port]) refuse(port);
    ParallelPort* p = route(port);
    if (!p) {
        ++unmapped_reads_;
        return 0xFF;
    }
    return p->read(static_cast<std::uint16_t>(port - p->base()));
}

void SimulatedBackend::write(std::uint16_t port, std::uint8_t value) {
    if (!enabled_[port]) refuse(port);
    ParallelPort* p = route(port);
    if (!p) {
        ++unmapped_writes_;
        return;
    }
    p->write(static_cast<std::uint16_t>(port - p->base()), value);
}

ParallelPort& SimulatedBackend::add_port(std::uint16_t base, bool epp_mode) {
    for (const auto& p : ports_) {
        const int distance = static_cast<int>(base) - static_cast<int>(p->base());
        if (distance > -static_cast<int>(ParallelPort::kRegisterCount) &&
            distance < static_cast<int>(ParallelPort::kRegisterCount)) {
            throw std::invalid_argument(zeb_io::port_name(base) + ": overlaps the simulated port at " +
                                        zeb_io::port_name(p->base()));
        }
    }
    if (static_cast<unsigned>(base) + ParallelPort::kRegisterCount > 0x10000u) {
        throw std::invalid_argument(zeb_io::port_name(base) + ": a port's registers must fit below 0x10000");
    }
    ports_.push_back(std::make_unique<ParallelPort>(base, epp_mode));
    return *ports_.back();
}

ParallelPort* SimulatedBackend::find_port(std::uint16_t base) const {
    for (const auto& p : ports_) {
        if (p->base() == base) return p.get();
    }
    return nullptr;
}

ParallelPort& SimulatedBackend::port(std::uint16_t base) const {
    ParallelPort* p = find_port(base);
    if (!p) throw std::out_of_range(zeb_io::port_name(base) + ": no simulated port there");
    return *p;
}

PelkoController& SimulatedBackend::controller_at(std::uint16_t base) const {
    auto* controller = dynamic_cast<PelkoController*>(port(base).device());
    if (!controller) throw std::out_of_range(zeb_io::port_name(base) + ": no Pelko controller on this port");
    return *controller;
}

std::unique_ptr<SimulatedBackend> make_empty_machine() {
    auto machine = std::make_unique<SimulatedBackend>();
    for (std::uint16_t base : {kLpt1Base, kLpt2Base, kLpt3Base}) machine->add_port(base);
    return machine;
}

std::unique_ptr<SimulatedBackend> make_standard_machine() {
    auto machine = make_empty_machine();
    machine->port(kLpt1Base).emplace<PelkoController>(std::make_unique<ScanChain>());
    return machine;
}

}  // namespace sim

// A back-end decorator that appends every register access to a text file, one
// line each, as the bench engineer reads a logic-analyser listing:
//   W 0378 BC    write of 0xBC to port 0x378
//   R 0379 7F    read of port 0x379, which answered 0x7F
// Enables, opens and closes pass through unrecorded.
// A line shows the value the program asked for and the value the back-end
// answered. Under ppdev the register can hold more: on a port with an IRQ the
// kernel's claim writes 1C to control and keeps the interrupt enable (bit 4)
// set, so 'W 037A 04' leaves 14 in the register; the kernel's own claim
// writes do not appear at all.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "port_backend.h"

namespace zeb_io {

class TracingBackend : public PortBackend {
public:
    // Opens `path` for appending; throws PortError with the system's reason
    // when it cannot.
    TracingBackend(std::unique_ptr<PortBackend> inner, const std::string& path);
    ~TracingBackend() override;
    TracingBackend(const TracingBackend&) = delete;
    TracingBackend& operator=(const TracingBackend&) = delete;

    const char* name() const override { return inner_->name(); }
    bool simulated() const override { return inner_->simulated(); }
    std::string open() override { return inner_->open(); }
    void enable(std::uint16_t port) override { inner_->enable(port); }
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;
    void close() override;

    PortBackend& inner() { return *inner_; }

private:
    std::unique_ptr<PortBackend> inner_;
    std::FILE* file_;
};

}  // namespace zeb_io

// The translation's operations on the Pelko controller, through the link's
// primitives: runs of TMS-low clocks as data bytes (eight bits each, a last
// shorter one after a data-length command), moves as TAP-move bytes. TDO is
// read back only where the translation asks for it.
#pragma once

#include <cstdint>
#include <memory>

#include "port_backend.h"
#include "translation.h"

namespace jtag_server {

class LinkExecutor final : public Executor {
public:
    void clocks_tms_low(const std::uint8_t* tdi, std::size_t count, std::uint8_t* tdo) override;
    bool move(std::uint8_t tms, bool tdi, bool want_tdo) override;
};

// Counts the register accesses that pass through the port seam, for the
// session report and the benchmark.
class AccessCounter final : public zeb_io::ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    std::uint8_t read(std::uint16_t port) override {
        ++accesses_;
        return ForwardingBackend::read(port);
    }
    void write(std::uint16_t port, std::uint8_t value) override {
        ++accesses_;
        ForwardingBackend::write(port, value);
    }
    std::uint64_t accesses() const { return accesses_; }

private:
    std::uint64_t accesses_ = 0;
};

}  // namespace jtag_server

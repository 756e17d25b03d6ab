// The one interface through which register bytes reach a parallel port.
//
// A back-end moves raw bytes at absolute I/O port numbers and knows nothing of
// the controller's protocol; every protocol rule lives in the controller link.
//
// Lifecycle contract:
//   open()    once, at program start. It never throws. When the back-end cannot
//             work on this machine it answers advice for the operator (empty
//             when all is well); close() is still called at program end.
//   enable()  asks for access to one port. It never throws; a refusal is kept
//             and reported by the first read() or write() of that port.
//             Enabling a port twice is harmless.
//   read()/write()
//             one byte access each, in call order. Accessing a port that was
//             never enabled, or whose enable was refused, throws PortError
//             naming the port and the reason; it never crashes and never
//             answers a made-up value.
//   flush()   pushes out whatever a recording decorator holds; throws
//             PortError when it cannot. The runners call it after each START.
//   close()   once, at program end; no access follows it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace zeb_io {

// Raised when a register cannot be reached. The text is shown to the operator
// as it stands, so it says which port and why.
class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by a recording decorator (trace, waveform) whose file cannot be
// written: a failure on the host's side, never the unit's or the port's. A
// PortError, so that it ends a run as a refused access does.
class OutputError : public PortError {
public:
    using PortError::PortError;
};

class PortBackend {
public:
    virtual ~PortBackend() = default;

    // Short name used on the command line and in messages ("sim", "ppdev", ...).
    virtual const char* name() const = 0;
    // True for the built-in simulated ports, so that nobody takes a simulated
    // pass for a hardware pass.
    virtual bool simulated() const { return false; }

    virtual std::string open() = 0;
    virtual void enable(std::uint16_t port) = 0;
    virtual std::uint8_t read(std::uint16_t port) = 0;
    virtual void write(std::uint16_t port, std::uint8_t value) = 0;
    virtual void flush() {}
    virtual void close() = 0;
};

// The base of the decorators (trace, waveform, pacing): every call goes on to
// the wrapped back-end unless the decorator overrides it.
class ForwardingBackend : public PortBackend {
public:
    explicit ForwardingBackend(std::unique_ptr<PortBackend> inner) : inner_(std::move(inner)) {}

    const char* name() const override { return inner_->name(); }
    bool simulated() const override { return inner_->simulated(); }
    std::string open() override { return inner_->open(); }
    void enable(std::uint16_t port) override { inner_->enable(port); }
    std::uint8_t read(std::uint16_t port) override { return inner_->read(port); }
    void write(std::uint16_t port, std::uint8_t value) override { inner_->write(port, value); }
    void flush() override { inner_->flush(); }
    void close() override { inner_->close(); }

    PortBackend& inner() { return *inner_; }

protected:
    std::unique_ptr<PortBackend> inner_;
};

// "port 0x378" style text for messages.
std::string port_name(std::uint16_t port);

}  // namespace zeb_io

// The processor's one-byte port instructions, behind a seam so that tests can
// watch the register traffic of the Windows back-end without hardware.
#pragma once

#include <cstdint>
#include <memory>

namespace zeb_io::win {

struct PortIo {
    virtual ~PortIo() = default;
    virtual std::uint8_t inb(std::uint16_t port) = 0;
    virtual void outb(std::uint16_t port, std::uint8_t value) = 0;
};

#if defined(_WIN32) && (defined(__i386__) || defined(__x86_64__))
// IN and OUT executed directly (port_io_x86.cpp). Under the NT family they
// fault unless the driver has opened the port to this process first.
std::unique_ptr<PortIo> make_x86_port_io();
#endif

}  // namespace zeb_io::win

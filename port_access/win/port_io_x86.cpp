#include "port_io.h"

namespace zeb_io::win {
namespace {

class X86PortIo final : public PortIo {
public:
    std::uint8_t inb(std::uint16_t port) override {
        std::uint8_t value;
        // The port number goes in DX (or as an 8-bit immediate), the byte in AL.
        asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
        return value;
    }
    void outb(std::uint16_t port, std::uint8_t value) override {
        asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
    }
};

}  // namespace

std::unique_ptr<PortIo> make_x86_port_io() { return std::make_unique<X86PortIo>(); }

}  // namespace zeb_io::win

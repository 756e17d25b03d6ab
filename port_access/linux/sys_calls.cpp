#include "sys_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#define ZEB_HAVE_PORT_IO 1
#endif

namespace zeb_io::linux_port {
namespace {

class RealSysCalls final : public SysCalls {
public:
    int stat(const char* path, struct ::stat* result) override { return ::stat(path, result); }
    int open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    long write(int fd, const void* data, std::size_t size) override { return ::write(fd, data, size); }
    int close(int fd) override { return ::close(fd); }

#ifdef ZEB_HAVE_PORT_IO
    int ioperm(unsigned long from, unsigned long num, int turn_on) override { return ::ioperm(from, num, turn_on); }
    std::uint8_t inb(std::uint16_t port) override { return ::inb(port); }
    void outb(std::uint8_t value, std::uint16_t port) override { ::outb(value, port); }
#else
    // Processors without an I/O port space: behave as a kernel without ioperm.
    int ioperm(unsigned long, unsigned long, int) override {
        errno = ENOSYS;
        return -1;
    }
    std::uint8_t inb(std::uint16_t) override { return 0xFF; }
    void outb(std::uint8_t, std::uint16_t) override {}
#endif
};

}  // namespace

SysCalls& real_sys_calls() {
    static RealSysCalls instance;
    return instance;
}

}  // namespace zeb_io::linux_port

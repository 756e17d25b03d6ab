// The system calls that the Linux port back-ends make, behind one seam.
//
// The back-ends reach the kernel only through SysCalls, so tests run them
// against a fake kernel that records every call and injects errno values.
// Each call keeps the POSIX convention: failure answers -1 and sets errno.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

namespace zeb_io::linux_port {

class SysCalls {
public:
    virtual ~SysCalls() = default;

    // What the path names, links followed (stat(2)).
    virtual int stat(const char* path, struct ::stat* result) = 0;
    virtual int open(const char* path, int flags) = 0;
    // arg points at the request's argument (nullptr for requests without one).
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual long write(int fd, const void* data, std::size_t size) = 0;
    virtual int close(int fd) = 0;

    virtual int ioperm(unsigned long from, unsigned long num, int turn_on) = 0;
    // Legal only on ports that ioperm has granted; anything else kills the
    // process, so callers check their own record of grants first.
    virtual std::uint8_t inb(std::uint16_t port) = 0;
    virtual void outb(std::uint8_t value, std::uint16_t port) = 0;
};

// The real kernel. One instance for the whole program.
SysCalls& real_sys_calls();

}  // namespace zeb_io::linux_port

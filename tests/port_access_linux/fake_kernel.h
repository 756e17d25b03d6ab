// A fake kernel for the Linux port back-ends: ppdev device nodes with the
// driver's claim rules and quirks, ioperm grants, and a record of every call.
// Injected errno values make each refusal reproducible without hardware.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sys_calls.h"

namespace fake {

struct Device {
    // Injected refusals (0: none).
    int open_errno = 0;
    int excl_errno = 0;
    int claim_errno = 0;
    int write_errno = 0;      // write() fails with this when set
    long write_result = 1;    // bytes write() answers: 0 is an EPP time-out
    unsigned modes = 0;       // PPGETMODES answer
    std::uint8_t status = 0;
    bool irq = false;         // the port has an IRQ: claiming it sets control bit 4
    // What stat() tells of the node: a character device of ppdev (major 99)
    // unless a test makes it something else.
    mode_t type = S_IFCHR;
    unsigned major = 99;

    // What the port holds now. control is the whole register: bits 0 to 3 are
    // the lines, bit 4 the interrupt enable that the kernel keeps to itself
    // (PPWCONTROL cannot change it, PPRCONTROL does not show it).
    std::uint8_t data = 0;
    std::uint8_t control = 0;
    int mode = 0;             // IEEE 1284 mode, as PPSETMODE left it
    bool claimed = false;
    int claims = 0;
    int releases = 0;
    int opens = 0;
    int closes = 0;
    // ppdev negotiated back to compatibility mode, driving nInit: it does so
    // at close() when the device was left outside compatibility mode
    // (claimed or not), never at PPRELEASE.
    bool init_pulsed = false;
};

// One recorded call, rendered as text for readable expectations:
// "PPWCONTROL 0x05", "write 0x3C mode=EPP", "ioperm 0x378 1 on", "inb 0x379".
struct Call {
    std::string device;  // device path for ppdev calls, empty otherwise
    std::string text;
};

class Kernel final : public zeb_io::linux_port::SysCalls {
public:
    std::map<std::string, Device> devices;  // by path

    int ioperm_errno = 0;
    std::set<unsigned long> granted;        // ports ioperm has granted
    std::map<std::uint16_t, std::uint8_t> port_values;  // what inb answers
    int ungranted_accesses = 0;             // inb/outb without a grant

    std::vector<Call> calls;

    // The calls made on one device, as text.
    std::vector<std::string> calls_on(const std::string& device) const;
    // Every call of the direct-I/O kind (ioperm, inb, outb), as text.
    std::vector<std::string> io_calls() const;

    int stat(const char* path, struct ::stat* result) override;
    int open(const char* path, int flags) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    long write(int fd, const void* data, std::size_t size) override;
    int close(int fd) override;
    int ioperm(unsigned long from, unsigned long num, int turn_on) override;
    std::uint8_t inb(std::uint16_t port) override;
    void outb(std::uint8_t value, std::uint16_t port) override;

private:
    int fail(int err);
    std::map<int, std::string> fds_;
    std::set<int> registered_;  // descriptors whose first PPCLAIM registered them with the port
    int next_fd_ = 3;
};

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes parportN into a fake /proc/sys/dev/parport: base-addr as the kernel
// prints it, and one devices/ folder for each registered driver.
void add_proc_port(const std::filesystem::path& proc_root, int number, unsigned base,
                   const std::vector<std::string>& drivers = {});

void write_file(const std::filesystem::path& file, const std::string& text);

}  // namespace fake

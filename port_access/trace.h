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
//
// Lines are collected in a buffer of whole lines and written to the file in
// blocks, so the file only ever grows by whole lines. Every write and the
// final close are checked. The first failure stops tracing for good: the
// access that met it throws OutputError naming the file and the system's
// reason (the run ends there and the operator sees why: a failure of the
// host, not of the port); a failure at the final flush is kept in failure()
// for the program to report. When a block was written only in part, the file
// is cut back to its last whole line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "output_file.h"
#include "port_backend.h"

namespace zeb_io {

class TracingBackend : public ForwardingBackend {
public:
    // Opens `path` for appending, as the other output files are opened (a
    // regular file only, never through a symbolic link); throws OutputError
    // with the system's reason when it cannot.
    TracingBackend(std::unique_ptr<PortBackend> inner, const std::string& path);
    ~TracingBackend() override;
    TracingBackend(const TracingBackend&) = delete;
    TracingBackend& operator=(const TracingBackend&) = delete;

    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;
    // Closes the inner back-end first, then flushes and closes the file.
    void close() override;

    // Writes the buffered lines now. False when the trace has failed (now or
    // before); failure() then says why.
    bool flush_lines();
    // The runners' flush after a START: the buffered lines reach the file, and
    // a trace that has failed (now or earlier) throws PortError with the
    // reason, so that no later START passes as if it had been traced.
    void flush() override;

    // The first failure of the trace file ("" while all is well), and whether
    // an access has already raised it as PortError.
    const std::string& failure() const { return failure_; }
    bool failure_reported() const { return failure_reported_; }
    void set_failure_reported() { failure_reported_ = true; }

    const std::string& path() const { return path_; }

    // Bytes of one trace line; the buffer holds a whole number of them.
    static constexpr std::size_t kLineBytes = 10;
    static constexpr std::size_t kBufferLines = 1638;  // about 16 KB

private:
    void record(char kind, std::uint16_t port, std::uint8_t value);
    bool write_out();
    void fail(const char* what);
    void close_file();

    std::string path_;
    file_rules::OutputFile file_;
    bool tracing_ = true;       // false once the trace has failed or is closed
    std::string failure_;
    bool failure_reported_ = false;
    std::size_t used_ = 0;
    char buffer_[kLineBytes * kBufferLines];
};

}  // namespace zeb_io

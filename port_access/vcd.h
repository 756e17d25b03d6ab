// A back-end decorator that draws the parallel port's pins over time as a
// Value Change Dump (IEEE 1364 VCD), the format GTKWave and PulseView open.
//
// Time is nominal: every register access, read or write, takes `access_ns`
// nanoseconds (1 us, about what an ISA/LPC port takes, unless told
// otherwise), so access k starts at k * access_ns. Nothing is measured. The
// timescale is the largest of 1, 10 or 100 ns or us that divides the access
// time: for the default, and any power of ten, one tick is one access, which
// is the sample rate that libsigrok (PulseView, sigrok-cli) reads the file
// at.
//
// Every signal is a single-bit wire by default, which every VCD reader
// takes; libsigrok stops reading at the first multi-bit value. With
// `vectors` the bytes also appear as 8-bit vectors, for GTKWave.
//
// Scope "lpt": the pins by their connector names, as levels a probe on the
// cable would show. Control bits 0, 1 and 3 are inverted at the connector
// (bit set = line low) and bit 2 is not; status bit 7 reads the inverse of
// Busy. With vectors, data lines D0-D7 also appear as the bus D. Status lines
// are known only from the reads that sampled them and keep their level in
// between.
//
// Scope "pelko": the controller's side of the traffic. sel_command, sel_data,
// sel_tap_move and sel_output tell which write register control bits 2 and 0
// select (while bit 3 is clear); nibble_read tells a captured-byte read (bit 3
// set). A byte strobed in (nAutoFd pulled low, or an EPP data write at offset
// 4) shows as a one-access pulse on strobe (and on epp_write for the EPP
// cycle, which also pulls nStrobe and nAutoFd low for that access); with
// vectors it also lands in command, data, tap_move or output.
//
// The port drawn is the one whose five registers were enabled last (the link
// enables base+0 to base+4 at every controller start-up); accesses to other
// ports pass through and only take their time.
//
// The file holds one dump. start_over() begins it again from time 0 (a
// repeat keeps only the START that matters), and keep() ends it where it
// stands, recording nothing after.
//
// The dump is written to a new file beside `path`, which replaces `path` at
// the first flush() (or close()) after an access went through to the port:
// a run that reached no port (no driver, no permission) leaves an older
// waveform as it was, and the new file is removed. So does a dump that a
// write failed to finish. start_over() after that begins another new file,
// which replaces the one in place only at a flush() when whole: the file at
// `path` is always a whole dump.
//
// The file is written in blocks of whole lines. The first write that fails
// stops the recording, leaves the file on its last whole line and is kept:
// the access that met it goes on (the unit's test is not the host's disk),
// and every flush() raises it as OutputError, so that no run passes
// silently; close() raises only a failure of its own last writes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "output_file.h"
#include "port_backend.h"

namespace zeb_io {

inline constexpr std::uint32_t kDefaultAccessNs = 1000;

class VcdBackend : public ForwardingBackend {
public:
    // Creates the new file beside `path` and writes the header; throws OutputError
    // with the system's reason when it cannot.
    VcdBackend(std::unique_ptr<PortBackend> inner, const std::string& path, std::uint32_t access_ns,
               bool vectors = false);
    ~VcdBackend() override;
    VcdBackend(const VcdBackend&) = delete;
    VcdBackend& operator=(const VcdBackend&) = delete;

    void enable(std::uint16_t port) override;
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;
    // Pushes what is recorded so far into the file; throws OutputError once
    // a write has failed.
    void flush() override;
    // Ends the dump at the end of the last access and closes the file.
    void close() override;

    // Empties the file and begins a new dump at time 0 with every level
    // unknown, unless keep() has ended the recording.
    void start_over();
    // Ends the dump at the end of the last access, pushes it into the file
    // and records nothing more; the file stays as it is until close().
    void keep();
    bool kept() const { return kept_; }

    // Ticks of the timescale per access, and the timescale ("1 us").
    std::uint64_t ticks_per_access() const { return ticks_; }
    const std::string& timescale() const { return timescale_; }

    // The signals, in the order of their declarations in the file.
    enum Signal : int {
        kD0, kD1, kD2, kD3, kD4, kD5, kD6, kD7,
        kNStrobe, kNAutoFd, kNInit, kNSelectIn,
        kNAck, kBusy, kPError, kSelect, kNFault,
        kDataBus,
        kSelCommand, kSelData, kSelTapMove, kSelOutput, kNibbleRead,
        kStrobe, kEppWrite,
        kCommand, kData, kTapMove, kOutput,
        kSignalCount
    };

private:
    void write_header();
    void end_dump();
    bool recording() const { return error_.empty() && !kept_; }
    bool declared(int signal) const;
    void begin_access();
    void set(int signal, int value);  // -1: unknown
    void on_write(std::uint8_t offset, std::uint8_t value);
    void on_status(std::uint8_t value);
    void put(const char* text, std::size_t size);
    void put_time();
    void drain();
    void put_in_place();

    std::uint64_t access_ns_;
    std::uint64_t ticks_ = 1;   // timescale ticks per access
    std::string timescale_;
    bool vectors_;
    file_rules::OutputFile file_;
    std::string path_;
    std::string error_;  // set at the first failed write; recording stops
    bool kept_ = false;
    bool reached_ = false;  // an access went through to the port

    bool have_base_ = false;
    std::uint16_t base_ = 0;
    std::uint64_t accesses_ = 0;   // accesses so far: the next starts at accesses_ * ticks_
    std::uint64_t now_ = 0;        // time of the changes being written, in ticks
    std::uint64_t written_time_ = 0;  // the last "#time" in the file
    bool pulse_open_ = false;      // strobe/EPP levels to restore at the next access
    int control_ = -1;             // last control value written, -1 before the first
    int data_ = -1;                // last data-line value
    std::array<int, kSignalCount> level_{};

    static constexpr std::size_t kBufferSize = 1 << 16;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

}  // namespace zeb_io

// What a simulated board saw at the JTAG level, one line per event:
//   reset CLOCKS                 a run of clocks in Test-Logic-Reset (the
//                                clocks taken while in it)
//   run STATE CLOCKS             a run of clocks in Run-Test/Idle, Pause-DR or
//                                Pause-IR (STATE as tap_state_name writes it)
//   scan IR|DR device N REGISTER in LENGTH:HEX out LENGTH:HEX
//                                one line per device, device 1 nearest TDO:
//                                for IR the instruction latched (its name, or
//                                0x and its opcode), for DR the register the
//                                instruction selects; the bits that went in at
//                                the device's TDI and came out at its TDO, the
//                                first shifted in the lowest bit of the hex
//                                number (written most significant digit first)
// A scan's lines are written at its Update state, so a pause in the middle
// of it is written before it. The run in progress is written by finish()
// (and the destructor). Lines are handed to the writer without the line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tap_controller.h"

namespace sim {

class JtagRecord {
public:
    // Takes one line; answers "" or, when it could not be written, the
    // reason, after which nothing more is written (see failure()).
    using WriteLine = std::function<std::string(const std::string& line)>;

    // Without a writer nothing is written until set_writer() gives one.
    explicit JtagRecord(WriteLine write = nullptr);
    void set_writer(WriteLine write) { write_ = std::move(write); }
    ~JtagRecord();
    JtagRecord(const JtagRecord&) = delete;
    JtagRecord& operator=(const JtagRecord&) = delete;

    // Every clock of the board, with the state it was taken in and the state
    // it led to.
    void clock(TapState from, TapState to);
    // A clock in a Shift state: what device `index` (0 nearest TDO) took in
    // and put out.
    void shifted(std::size_t index, bool in, bool out);
    // At Update-IR or Update-DR: writes the scan's lines, `register_of(index)`
    // naming each device's register.
    void scan_ended(bool instruction, std::size_t devices, const std::function<std::string(std::size_t)>& register_of);
    // Back to power-up: a scan in progress is dropped.
    void power_up();
    // Writes the run in progress.
    void finish();

    // Empty, or the reason the first line that failed gave.
    const std::string& failure() const { return failure_; }

private:
    void write(const std::string& line);
    void end_run();

    WriteLine write_;
    std::string failure_;
    TapState run_state_ = TapState::TestLogicReset;
    std::uint64_t run_clocks_ = 0;
    // Per device, the bits of the scan in progress, packed, bit 0 first.
    struct Bits {
        std::vector<std::uint8_t> in, out;
        std::uint64_t count = 0;
    };
    std::vector<Bits> bits_;
};

// A writer of lines to `path` through file_rules::OutputFile (emptied first),
// each line written whole or cut back to the last whole one. Throws
// std::runtime_error with the system's reason when the file cannot be opened.
JtagRecord::WriteLine jtag_record_file(const std::string& path);

// LENGTH:HEX of `length` bits packed bit 0 first, as the scan lines write them.
std::string hex_bits(const std::vector<std::uint8_t>& packed, std::uint64_t length);

}  // namespace sim

// Plays a checked SVF/XSVF program (svf.h) on the Pelko controller through
// the link's streamed scans, TMS paths and held clocks.
//
// The controller has no TRST line and clocks the TAP in moves of seven
// clocks; every statement maps onto that exactly, except what
// check_program() refuses before any register access.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "svf.h"
#include "zuzadize.h"

namespace svf_player {

// A program the controller cannot play; what() is "FILE:LINE: reason"
// (SVF) or "FILE: byte OFFSET: reason" (XSVF).
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a statement is, as messages name it: "FILE:LINE" or "FILE: byte N".
std::string place(const svf::Program& p, const svf::Statement& s);

// Refuses, before any register access, what the link cannot do: a STATE path
// that clock_tms cannot cut into moves, a piece of no bits that should leave
// the Shift state, retries on a scan in pieces.
void check_program(const svf::Program& p);

// The register accesses a play costs after start-up on `path`, by the link's
// cost model (a controller that answers at once; a scan tried again counts
// once).
std::uint64_t play_accesses(const svf::Program& p, const zuzadize::LinkPath& path);

// The scans that compare TDO.
std::uint64_t checks_in(const svf::Program& p);

// How far a play went.
struct Play {
    std::size_t statements = 0;     // played whole
    std::uint64_t bits = 0;         // shifted (each scan once)
    std::uint64_t checks_passed = 0;
    // The statement whose TDO differed, and the message without its place:
    // "SDR 32: read 0x..., expected 0x... under mask 0x...: bit 0 differs",
    // with a second line naming the likely cause when TDO read one level.
    std::optional<std::size_t> failed;
    std::string failure;
};

// Says something about the file once, e.g. "the file asks for at most
// 1000000 Hz; speed item 0 is used"; `where` is the statement's place.
using Tell = std::function<void(const std::string& where, const std::string& text)>;
// Called after each statement played.
using Progress = std::function<void(const Play&)>;

// Plays `p` (checked) from Test-Logic-Reset, where the controller's start-up
// leaves the TAP, and stops at the first TDO mismatch. A signal ends it at
// the next register access or during a wait (zeb_io::Interrupted passes
// through); a port error passes through too. `speed_item` is only told.
void play(const svf::Program& p, Play& result, int speed_item, const Tell& tell, const Progress& progress = {});

// The mismatch message for `scan` read back as `read` (see Play::failure).
std::string mismatch_text(const svf::Scan& scan, const svf::Bits& read);

// The link's number for a state it knows (a stable state, Shift-DR or
// Shift-IR); throws std::invalid_argument for the others.
std::uint8_t link_state(svf::TapState s);

}  // namespace svf_player

// Failure analysis of a START: what the scans sent against what came back,
// turned into the most likely cause and the evidence for it.
//
// Classes (Diagnosis::kind), tried in this order; the first that fits wins:
//   "previous time-out"
//                  the START stopped at its first report on a time-out that
//                  the previous START's last scan left untaken
//   "time-out"     the controller withheld ready during a scan: which
//                  iteration, which scan (or the step before the scans)
//   "no-epp"       every scanned byte came back 0x00 through the EPP cycle
//                  (speed items 0 to 3): the port is most likely not in EPP
//                  mode, else a short as for "stuck-0"
//   "stuck-0"      every scanned byte came back 0x00: TDO or the loopback
//   "stuck-1"      every scanned byte came back 0xFF   open or shorted
//   "inverted"     every scanned byte came back as the complement of its own
//   "shifted"      the bit stream came back k bits late or early: clocks lost
//                  or gained on the path (|k| up to kMaxShiftBits)
//   "data-line"    errors in one bit position only: data line Dk (pin 2 + k)
//   "status-line"  errors in bits b and b + 4 only: status line 3 + b, which
//                  carries both nibbles of every captured byte
//   "scattered"    a few wrong bytes (at most kScatteredBytes over the run)
//                  with no common bit: an intermittent contact or a timing
//                  margin; their indexes, passes and iterations
//   "unclassified" errors that fit none of the above
//
// The analysis reads only the record: it is pure and deterministic. It looks
// at bytes 0 to 4998 of every scan that ran: the link assembles byte 4999
// from a short shift and the TDO read of the closing move, so a line fault
// spoils it differently, and byte 5000 is never scanned.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "loopback.h"

namespace pelko_tstr_m {

struct Diagnosis {
    std::string kind;                // one of the classes above
    std::vector<std::string> lines;  // one or two lines for the technician, with the evidence
};

inline constexpr std::size_t kAnalysedBytes = kScanBits / 8 - 1;  // bytes 0 to 4998
inline constexpr int kMaxShiftBits = 64;
inline constexpr std::size_t kScatteredBytes = 32;

// Nothing when every scan of the run came back clean (or there was nothing to analyse).
std::optional<Diagnosis> diagnose(const RunRecord& run);

// The diagnosis as text: its lines, each ended by a newline; empty for none.
std::string diagnosis_text(const std::optional<Diagnosis>& diagnosis);

// The headless runner's part: the analysis of `last_run` under the findings,
// "Diagnosis: KIND" and its lines indented; nothing after a clean run.
void print_diagnosis(std::ostream& err);

}  // namespace pelko_tstr_m

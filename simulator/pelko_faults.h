// Faults that can be armed on a simulated Pelko controller.
//
// Every fault is one field here; a zero / empty / false field is off. To add a
// fault: add its field, then honour it in PelkoController::arm() (where the
// settings are turned into the counters the access path compares against)
// and at the one place in pelko_controller.cpp where it bites.
//
// Counting, from power-up or from arm(), whichever came last:
//   host access  every data, control and EPP write and every status read that
//                reaches the controller;
//   transfer     every data byte and TAP-move byte taken in (strobed or by an
//                EPP cycle) and every captured byte read out (counted when the
//                host selects the high nibble, control 0x09). Commands and
//                output-register writes have no ready handshake and are not
//                transfers;
//   scan         begins on the TCK edge that brings the TAP into Shift-DR or
//                Shift-IR from any other state and ends on the edge that leaves
//                it; numbered from 1. Its bits are numbered from 0 in the order
//                they are shifted: bit k is the bit captured on the k-th clock
//                spent in the Shift state, the one that leaves it included.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

struct PelkoFaults {
    // One captured bit that comes back inverted.
    struct BitFlip {
        std::uint32_t scan = 0;  // scan number, from 1
        std::uint32_t bit = 0;   // bit index within that scan, from 0
        bool operator==(const BitFlip&) const = default;
    };

    enum class Stuck : std::uint8_t { None, Low, High };

    // Lines of the cable stuck at a level, as a wire would be: the bits set in
    // `mask` read as the same bits of `level`, whatever drives them.
    struct StuckLines {
        std::uint8_t mask = 0;
        std::uint8_t level = 0;
        std::uint8_t apply(std::uint8_t value) const {
            return static_cast<std::uint8_t>((value & ~mask) | (level & mask));
        }
        bool operator==(const StuckLines&) const = default;
    };

    // Ready (status bit 7) never comes again from the handshake of transfer
    // number N on: a permanent time-out. 0 = off.
    std::uint64_t no_ready_from_transfer = 0;
    // Ready never comes while scan number S is in progress; before and after
    // it the controller answers as usual. 0 = off.
    std::uint32_t no_ready_in_scan = 0;
    // Busy (status bit 6) reads set at every read and never clears. The
    // controller still takes what the host strobes in.
    bool busy_stuck = false;
    // The controller disappears after N host accesses / after N transfers:
    // from then on the port reads as if nothing were attached. 0 = off.
    std::uint64_t vanish_after_accesses = 0;
    std::uint64_t vanish_after_transfers = 0;
    // Captured bits that come back wrong (any order; duplicates count once).
    std::vector<BitFlip> flips;
    // Every bit the controller captures from TDO reads as 0 / 1.
    Stuck scan_path_stuck = Stuck::None;
    // Data lines D0-D7 as the controller latches them: commands, data bytes
    // and TAP moves, strobed or by an EPP cycle.
    StuckLines data_lines;
    // Status lines as the host reads them, in every status read: the nibble
    // reads of captured bytes, ready, busy, detection and TDO alike.
    StuckLines status_lines;
    // TDO reaches the capture inverted.
    bool return_inverted = false;
    // A stage on the return path misses this many clocks (at most 64): TDO
    // reaches the capture that many clocks late, on every clock from arm() or
    // power-up; what fills the gap is the open line's level, 1.
    std::uint32_t return_delay_clocks = 0;

    // Inverts bit `bit_in_byte` of captured byte `byte_index` of scan `scan`,
    // bytes counted as eight consecutive bits from the start of the scan.
    PelkoFaults& flip_byte(std::uint32_t scan, std::uint32_t byte_index, std::uint32_t bit_in_byte = 0) {
        flips.push_back({scan, byte_index * 8 + (bit_in_byte & 7)});
        return *this;
    }
    PelkoFaults& flip_bit(std::uint32_t scan, std::uint32_t bit) {
        flips.push_back({scan, bit});
        return *this;
    }

    bool any() const {
        return no_ready_from_transfer || no_ready_in_scan || busy_stuck || vanish_after_accesses ||
               vanish_after_transfers || !flips.empty() || scan_path_stuck != Stuck::None ||
               data_lines.mask || status_lines.mask || return_inverted || return_delay_clocks;
    }
};

}  // namespace sim

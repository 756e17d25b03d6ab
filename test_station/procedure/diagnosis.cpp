/*
 * Turns the record of a loopback run into a named cause and a line or two of evidence. diagnose
 * flattens the run into a list of scans and passes it to one test after another; the first to
 * return a Diagnosis ends the search, so the order of the tests decides between causes that fit
 * the same data. After time-outs come tests for a rule that holds over whole scans, then tests on
 * the counts of wrong bits and bytes. The list points into the record, which must stay alive and
 * unchanged during the analysis, while the result owns its text.
 */
#include "diagnosis.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>

#include "zuzadize.h"

namespace pelko_tstr_m {

namespace {

struct Scan {
    int iteration;  // from 1
    bool timed;
    // Points into the RunRecord given to scans_of, so a Scan must not outlive that record.
    const PassRecord* pass;
};

const char* pass_name(bool timed) { return timed ? "timed" : "untimed"; }

std::string scan_name(const Scan& s) {
    return std::string("the ") + pass_name(s.timed) + " scan of iteration " + std::to_string(s.iteration);
}

// The mask keeps the text at two digits, so 7 gives "07" and the buffer cannot overflow.
std::string hex2(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", v & 0xFFu);
    return text;
}

// The scans that ran, in the order they ran.
std::vector<Scan> scans_of(const RunRecord& run) {
    std::vector<Scan> scans;
    // The clamp keeps the index below inside the record's array whatever count the record holds.
    // The count includes an iteration that was begun but cut short, so the scanned flags decide
    // which of its passes are listed.
    const int iterations = std::clamp(run.iterations, 0, kIterations);
    for (int i = 0; i < iterations; ++i) {
        const IterationRecord& it = run.iteration[static_cast<std::size_t>(i)];
        // Timed goes before untimed, as loopback_test runs them. time_out and shifted depend on
        // this order when they name the first bad scan.
        if (it.timed.scanned) scans.push_back({i + 1, true, &it.timed});
        if (it.untimed.scanned) scans.push_back({i + 1, false, &it.untimed});
    }
    return scans;
}

// The mask drops the top bit before comparing, as report_status does, so a time-out is recognised
// whether or not that bit is set.
bool timed_out(const PassRecord& p) { return (p.status_after & 0x7F) == zuzadize::kStatusTimeout; }

// Bit j of the scan's stream, bit 0 shifted first: bit j % 8 of byte j / 8.
inline bool bit(const std::array<std::uint8_t, kBufferBytes>& buffer, std::size_t j) {
    return (buffer[j >> 3] >> (j & 7)) & 1;
}

// Whether what came back is what was sent, `k` bits late (k > 0) or early
// (k < 0), over every bit both streams hold.
bool matches_shift(const PassRecord& p, int k) {
    constexpr std::size_t n = kAnalysedBytes * 8;
    // The loop ends d bits before the end of the stream, so that j + d stays in range. With k = 3,
    // sent bit 0 is compared with received bit 3; with k = -3, sent bit 3 is compared with
    // received bit 0. The first k received bits of a late stream, or the last ones of an early
    // stream, have no partner and are not judged.
    const std::size_t d = static_cast<std::size_t>(k < 0 ? -k : k);
    for (std::size_t j = 0; j + d < n; ++j) {
        const bool sent = k > 0 ? bit(p.sent, j) : bit(p.sent, j + d);
        const bool received = k > 0 ? bit(p.received, j + d) : bit(p.received, j);
        if (sent != received) return false;
    }
    return true;
}

// Counts over the analysed bytes, which need not give the same number as PassRecord::mismatches,
// counted by loopback.cpp over its own compared length.
std::size_t wrong_bytes(const PassRecord& p) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < kAnalysedBytes; ++i) n += p.sent[i] != p.received[i];
    return n;
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A higher speed item: items 4 and up make the host wait for the
// controller's handshake on every byte instead of the port's EPP cycle.
std::string slower_speed_advice(int speed_item) {
    // Item 2 gets the advice to try 4 or higher, item 5 gets 6 or higher, and from item 7 on there
    // is nothing higher to suggest.
    if (speed_item < 4) return "try speed item 4 or higher (the handshake on every byte)";
    if (speed_item < 7) return "try speed item " + std::to_string(speed_item + 1) + " or higher";
    return "it fails at the highest speed item already";
}

// Looks for a time-out in three places: in a scan's own status, left over from the run before, and
// in the steps ahead of the scans. The second must be tested before the third, because a leftover
// time-out also stops the run with the time-out code and would otherwise be blamed on this run's
// start-up.
std::optional<Diagnosis> time_out(const RunRecord& run, const std::vector<Scan>& scans) {
    for (const Scan& s : scans) {
        if (!timed_out(*s.pass)) continue;
        Diagnosis d{"time-out", {}};
        d.lines.push_back("Time-out in " + scan_name(s) +
                          ": the controller stopped raising ready (status bit 7, pin 11) on the handshake.");
        std::size_t wrong = 0;
        // Adds up the wrong bytes of the scans up to and including the one that timed out. The
        // address comparison finds that one because both loops walk the same vector by reference.
        for (const Scan& t : scans) {
            wrong += wrong_bytes(*t.pass);
            if (&t == &s) break;
        }
        std::string second = wrong == 0 ? "The bytes scanned up to then came back clean"
                                        : plural(wrong, "byte", "bytes") + " came back wrong up to then";
        // An untimed scan has no report of its own, so its time-out appears in the transcript
        // later than the scan in which it happened.
        if (!s.timed) second += " (the transcript shows this time-out at its next report)";
        d.lines.push_back(second + ". Check the controller's power and clock.");
        return d;
    }
    if (shows_previous_timeout(run)) {
        return Diagnosis{
            "previous time-out",
            {"Time-out of the previous START's last scan, shown now: it came after that "
             "START's last check, and the first report of this START took it and stopped "
             "before any test of its own.",
             "The controller stopped raising ready (status bit 7, pin 11) in that scan. Check "
             "the controller's power and clock, then press START again."}};
    }
    // No scan holds a time-out by now, so the report that stopped the run belongs to a step before
    // the scans; the recorded stage tells which one.
    if (run.stopped_by_report && run.stop_code == zuzadize::kStatusTimeout) {
        const char* step = run.stage == RunStage::tap_reset ? "the TAP reset" : "the controller start-up";
        return Diagnosis{"time-out",
                         {std::string("Time-out in ") + step + ", before any scan: the controller stopped "
                          "raising ready (status bit 7, pin 11) on the handshake.",
                          "Check the controller's power and clock."}};
    }
    return std::nullopt;
}

// Every analysed byte of every scan reads `value`.
bool all_received(const std::vector<Scan>& scans, std::uint8_t value) {
    // An empty list would give true. diagnose calls this only after finding a scan with
    // mismatches, so the list holds at least one.
    for (const Scan& s : scans)
        for (std::size_t i = 0; i < kAnalysedBytes; ++i)
            if (s.pass->received[i] != value) return false;
    return true;
}

bool all_inverted(const std::vector<Scan>& scans) {
    // The cast is needed because ~ works on a promoted int: for a sent 07 it gives a negative
    // number, which no received byte can equal, while the cast cuts it to F8.
    for (const Scan& s : scans)
        for (std::size_t i = 0; i < kAnalysedBytes; ++i)
            if (s.pass->received[i] != static_cast<std::uint8_t>(~s.pass->sent[i])) return false;
    return true;
}

// Per bit position over every analysed byte of every scan: how often it came
// back wrong and how often it read 0 and 1.
struct BitCensus {
    std::array<std::size_t, 8> wrong{};
    std::array<std::size_t, 8> ones{};
    std::size_t bytes = 0;
    std::uint8_t wrong_mask() const {
        std::uint8_t m = 0;
        // Errors in bits 1 and 5 alone give 0x22. stuck_line compares the whole mask, so one stray
        // error in another bit is enough to rule out a line fault.
        for (int b = 0; b < 8; ++b)
            if (wrong[b]) m |= static_cast<std::uint8_t>(1u << b);
        return m;
    }
    // 0 or 1 when bit b read that level in every byte; -1 otherwise.
    int constant_level(int b) const { return ones[b] == 0 ? 0 : ones[b] == bytes ? 1 : -1; }
};

BitCensus census(const std::vector<Scan>& scans) {
    BitCensus c;
    for (const Scan& s : scans) {
        for (std::size_t i = 0; i < kAnalysedBytes; ++i) {
            const std::uint8_t got = s.pass->received[i];
            // The XOR leaves a 1 in each bit that differs: sent 07 and got 06 give 01, which
            // counts one error for bit 0 and none for the others.
            const std::uint8_t diff = got ^ s.pass->sent[i];
            for (int b = 0; b < 8; ++b) {
                c.wrong[b] += (diff >> b) & 1;
                c.ones[b] += (got >> b) & 1;
            }
            ++c.bytes;
        }
    }
    return c;
}

std::string scans_evidence(const std::vector<Scan>& scans) {
    return plural(scans.size(), "scan", "scans");
}

std::optional<Diagnosis> shifted(const std::vector<Scan>& scans) {
    // The first scan with errors picks the shift, and the other scans with errors must then agree
    // with it. Clean scans are passed over, so a fault that begins in a later iteration is still
    // found.
    const auto first = std::find_if(scans.begin(), scans.end(), [](const Scan& s) { return wrong_bytes(*s.pass) != 0; });
    if (first == scans.end()) return std::nullopt;
    // Small shifts are tried first, and for each size late before early. The pattern sent by
    // loopback_test repeats only every 256 bytes, or 2048 bits, so a whole period lies far outside
    // the 64 bits tried here.
    for (int d = 1; d <= kMaxShiftBits; ++d) {
        for (int k : {d, -d}) {
            if (!matches_shift(*first->pass, k)) continue;
            std::size_t failing = 0;
            bool all = true;
            for (const Scan& s : scans) {
                if (wrong_bytes(*s.pass) == 0) continue;
                ++failing;
                all = all && matches_shift(*s.pass, k);
            }
            // When a failing scan disagrees with the shift of the first one, the search ends
            // without trying larger shifts, and the run goes on to the tests that follow.
            if (!all) return std::nullopt;
            Diagnosis r{"shifted", {}};
            r.lines.push_back("The data came back shifted " + plural(static_cast<std::size_t>(d), "bit", "bits") +
                              (k > 0 ? " late" : " early") + " in " + plural(failing, "scan", "scans") + " of " +
                              std::to_string(scans.size()) + ": " + (k > 0 ? "clocks lost" : "clocks gained") +
                              " on the scan path (TCK).");
            const PassRecord& p = *first->pass;
            // Finds the first differing byte for the example line. If a timed scan comes back one
            // bit late with a 0 in front, byte 0 is 00 both ways and byte 1 was sent as 01 but
            // reads 02, so byte 1 is shown. The bound keeps the index on an analysed byte.
            std::size_t at = 0;
            while (at + 1 < kAnalysedBytes && p.sent[at] == p.received[at]) ++at;
            r.lines.push_back("E.g. " + scan_name(*first) + ", byte " + std::to_string(at) + ": sent " +
                              hex2(p.sent[at]) + ", got " + hex2(p.received[at]) +
                              "; check TCK for ringing or a weak edge, and the cable length.");
            return r;
        }
    }
    return std::nullopt;
}

constexpr int kStatusPins[4] = {15, 13, 12, 10};
constexpr const char* kStatusNames[4] = {"nFault", "Select", "PError", "nAck"};

std::string bits_list(std::uint8_t mask) {
    std::string text;
    for (int b = 0; b < 8; ++b) {
        if (!((mask >> b) & 1)) continue;
        if (!text.empty()) text += ",";
        text += std::to_string(b);
    }
    return text;
}

// Blames a line only when the wrong bits are exactly the ones it carries: one bit for a data line,
// or bits b and b + 4 for a status line. Since the whole mask must match, at most one line can
// fit. The result tells a stuck line from an intermittent one by whether the bits ever changed
// level.
std::optional<Diagnosis> stuck_line(const BitCensus& c, std::size_t wrong_total, std::size_t scan_count) {
    const std::uint8_t mask = c.wrong_mask();
    for (int k = 0; k < 8; ++k) {
        if (mask != (1u << k)) continue;
        const int level = c.constant_level(k);
        // A bit that changes level and fails in no more than kScatteredBytes bytes is too little
        // evidence against the line, so the case is left to scattered. A constant bit is reported
        // however few errors it caused. For instance, 10 errors in a changing bit 3 go to
        // scattered, and 33 are reported as an intermittent D3.
        if (level < 0 && wrong_total <= kScatteredBytes) return std::nullopt;
        Diagnosis d{"data-line", {}};
        const std::string line = "data line D" + std::to_string(k) + " (pin " + std::to_string(2 + k) + ")";
        if (level >= 0) {
            // loopback_test sends each byte and then its complement, so a stuck bit is wrong in
            // one scan of each pair: two scans of 4999 analysed bytes give 9998 bytes, 4999 of
            // them wrong.
            d.lines.push_back("Bit " + std::to_string(k) + " reads " + std::to_string(level) + " in all " +
                              std::to_string(c.bytes) + " bytes of " + std::to_string(scan_count) +
                              " scans and is wrong in " + std::to_string(c.wrong[k]) + " of them; no other bit is.");
            d.lines.push_back("Likely cause: " + line + " stuck at " + std::to_string(level) +
                              " (open, or shorted to " + (level ? "the supply" : "ground") + " or a neighbour).");
        } else {
            d.lines.push_back("Only bit " + std::to_string(k) + " comes back wrong, in " + std::to_string(c.wrong[k]) +
                              " of " + std::to_string(c.bytes) + " bytes of " + std::to_string(scan_count) + " scans.");
            d.lines.push_back("Likely cause: an intermittent " + line + ".");
        }
        return d;
    }
    for (int b = 0; b < 4; ++b) {
        if (mask != ((1u << b) | (1u << (b + 4)))) continue;
        const int low = c.constant_level(b);
        const int high = c.constant_level(b + 4);
        // One line feeds both bits, so it counts as stuck only if both hold the same constant
        // level.
        const bool stuck = low >= 0 && low == high;
        if (!stuck && wrong_total <= kScatteredBytes) return std::nullopt;
        Diagnosis d{"status-line", {}};
        const std::string line = "status line " + std::to_string(3 + b) + " (" + kStatusNames[b] + ", pin " +
                                 std::to_string(kStatusPins[b]) + ")";
        const std::string pair = "bits " + std::to_string(b) + " and " + std::to_string(b + 4);
        if (stuck) {
            // Puts a capital on "bits" to start the sentence: "bits 1 and 5" becomes "Bits 1 and
            // 5".
            d.lines.push_back("B" + pair.substr(1) + " read " + std::to_string(low) + " in all " + std::to_string(c.bytes) +
                              " bytes of " + std::to_string(scan_count) + " scans; no other bit is wrong.");
            d.lines.push_back("Likely cause: " + line + " stuck at " + std::to_string(low) +
                              ": it carries both nibbles of every captured byte.");
        } else {
            d.lines.push_back("Only " + pair + " come back wrong (" + std::to_string(c.wrong[b]) + " and " +
                              std::to_string(c.wrong[b + 4]) + " times in " + std::to_string(c.bytes) + " bytes).");
            d.lines.push_back("Likely cause: an intermittent " + line + ", which carries both nibbles.");
        }
        return d;
    }
    return std::nullopt;
}

// Points into the list of scans held by diagnose. Entries are added scan by scan, so errors of one
// scan stand together and can be grouped by comparing pointers.
struct WrongByte {
    std::size_t index;
    const Scan* scan;
};

std::optional<Diagnosis> scattered(const RunRecord& run, const std::vector<Scan>& scans, std::size_t total) {
    if (total > kScatteredBytes) return std::nullopt;
    std::vector<WrongByte> wrong;
    // An index is met at most once per scan, so its count is the number of scans in which that
    // byte failed.
    std::map<std::size_t, int> times;
    for (const Scan& s : scans)
        for (std::size_t i = 0; i < kAnalysedBytes; ++i)
            if (s.pass->sent[i] != s.pass->received[i]) {
                wrong.push_back({i, &s});
                ++times[i];
            }
    // "iteration 2 timed: bytes 7, 4096 (sent 07 got 06); ..." grouped by scan.
    std::ostringstream list;
    list << plural(total, "byte", "bytes") << " came back wrong: ";
    const Scan* current = nullptr;
    std::size_t shown = 0;
    for (const WrongByte& w : wrong) {
        // At most eight bytes are written out: with 11 wrong, the list ends in "and 3 more".
        if (shown == 8) {
            list << " and " << (wrong.size() - shown) << " more";
            break;
        }
        if (w.scan != current) {
            list << (current ? "; " : "") << "iteration " << w.scan->iteration << ' ' << pass_name(w.scan->timed)
                 << ": byte ";
            current = w.scan;
        } else {
            list << ", ";
        }
        list << w.index << " (sent " << hex2(w.scan->pass->sent[w.index]) << ", got "
             << hex2(w.scan->pass->received[w.index]) << ')';
        ++shown;
    }
    list << '.';
    std::size_t repeated = 0;
    // Counts indexes and not failures, so byte 7 failing in three scans adds one.
    for (const auto& [index, n] : times) repeated += n > 1;
    std::string second = repeated == 0
                             ? "No byte failed twice: an intermittent contact or a timing margin; "
                             : plural(repeated, "byte index", "byte indexes") +
                                   " failed in more than one scan: a timing margin or a contact; ";
    second += slower_speed_advice(run.speed_item) + ", and repeat.";
    return Diagnosis{"scattered", {list.str(), second}};
}

}  // namespace

// Time-outs come first because a run can time out with clean data, which the mismatch check below
// would pass over. The checks for all zeros, all ones and inversion come before the bit census,
// which would see them only as errors spread over many bits.
std::optional<Diagnosis> diagnose(const RunRecord& run) {
    const std::vector<Scan> scans = scans_of(run);
    if (auto d = time_out(run, scans)) return d;

    const bool failed = std::any_of(scans.begin(), scans.end(), [](const Scan& s) { return s.pass->mismatches != 0; });
    // With no scans at all any_of gives false, so a run stopped before its first scan for a reason
    // other than a time-out gets no diagnosis.
    if (!failed) return std::nullopt;

    const std::size_t bytes = scans.size() * kAnalysedBytes;
    // Must come before the general all-zero check, which accepts the same data and would name a
    // short to ground instead.
    if (run.epp_path && all_received(scans, 0x00)) {
        // A port that is not in EPP mode drops the EPP writes, so nothing
        // reaches the controller and every byte reads 0, just as with a
        // short: the port's mode is the likelier cause, and the cheaper check.
        return Diagnosis{
            "no-epp",
            {"Every bit of the scan path came back 0 (" + std::to_string(bytes) + " bytes of " +
                 scans_evidence(scans) + "), and the scans used the port's EPP cycle (speed item " +
                 std::to_string(run.speed_item) + ").",
             "Likely cause: the port is not in EPP mode; check the port's mode in the BIOS "
             "setup, or use speed items 4 to 7, which do not use EPP. If those fail the same "
             "way: TDO or the loopback shorted to ground."}};
    }
    if (all_received(scans, 0x00) || all_received(scans, 0xFF)) {
        const bool one = all_received(scans, 0xFF);
        return Diagnosis{one ? "stuck-1" : "stuck-0",
                         {"Every bit of the scan path came back " + std::string(one ? "1" : "0") + " (" +
                              std::to_string(bytes) + " bytes of " + scans_evidence(scans) + ").",
                          std::string("Likely cause: TDO or the loopback ") +
                              (one ? "open (an open line reads 1) or shorted to the supply."
                                   : "shorted to ground, or the controller not driving it.")}};
    }
    if (all_inverted(scans))
        return Diagnosis{"inverted",
                         {"Every byte came back as the complement of the byte sent (" + std::to_string(bytes) +
                              " bytes of " + scans_evidence(scans) + ").",
                          "Likely cause: an inverted path between TDI and TDO (a wrong cable, adapter or buffer)."}};
    if (auto d = shifted(scans)) return d;

    std::size_t total = 0;
    for (const Scan& s : scans) total += wrong_bytes(*s.pass);
    const BitCensus c = census(scans);
    // Goes before scattered, so that a bit constant in all bytes is blamed on its line even when
    // few bytes are wrong.
    if (auto d = stuck_line(c, total, scans.size())) return d;
    if (auto d = scattered(run, scans, total)) return d;

    // scattered takes up to kScatteredBytes wrong bytes, so more than that remain here. A scan
    // with a wrong byte therefore exists, and the search below stops at one inside the analysed
    // bytes.
    const auto first = std::find_if(scans.begin(), scans.end(), [](const Scan& s) { return wrong_bytes(*s.pass) != 0; });
    std::size_t at = 0;
    while (first != scans.end() && first->pass->sent[at] == first->pass->received[at]) ++at;
    std::string evidence = plural(total, "byte", "bytes") + " wrong in " + scans_evidence(scans) + ", in bits " +
                           bits_list(c.wrong_mask());
    if (first != scans.end())
        evidence += "; first at byte " + std::to_string(at) + " of " + scan_name(*first) + " (sent " +
                    hex2(first->pass->sent[at]) + ", got " + hex2(first->pass->received[at]) + ")";
    return Diagnosis{"unclassified",
                     {evidence + ".", "No single line or timing fault explains it: check the cable and the "
                                      "connector, then " + slower_speed_advice(run.speed_item) + "."}};
}

std::string diagnosis_text(const std::optional<Diagnosis>& diagnosis) {
    std::string text;
    if (!diagnosis) return text;
    for (const std::string& line : diagnosis->lines) text += line + "\n";
    return text;
}

// Reads the global last_run, so call it after the run has ended and before another START
// overwrites the record.
void print_diagnosis(std::ostream& err) {
    const std::optional<Diagnosis> d = diagnose(last_run);
    if (!d) return;
    err << "Diagnosis: " << d->kind << '\n';
    for (const std::string& line : d->lines) err << "  " << line << '\n';
    err << std::flush;
}

}  // namespace pelko_tstr_m

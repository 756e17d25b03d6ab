// Reading the report records of many STARTs back: one or more JSON Lines
// files (reports, station histories) as the program wrote them. Only what a
// summary needs is kept of each record; a line that is not a usable START
// record is counted and told as FILE:LINE: reason, never fatal.
//
// A START record is a JSON object with
//   "time"   string "YYYY-MM-DDTHH:MM:SS+hh:mm" (a real date and time),
//   "clean"  true or false, "kind" a string, "speed" an integer 0 to 7,
//   "station" a string, or when absent "host" a string,
//   "unit"   a non-empty string, null or absent (a START of no known unit),
//   "iterations" absent or an array of objects whose "scan_ms", when present,
//            is a number,
// and, when present, "simulated" (true marks a record of the simulator; any
// other value or none: real hardware), "id" a string, "seq" a whole number from 1, "step" a
// non-empty string, "operator" a string or null. A record without "step"
// (written before steps were recorded) is at step "test" when it names a
// unit, else "self-check". A record whose "id" was read before (a file read
// twice, a copy of a history) is counted once, and the rest are told as
// duplicates.
// Records of other kinds (a chain survey's, which has no "clean") are counted
// apart and otherwise left out. The line database's views (packaging/sql)
// apply the same rules, so both count the same records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pelko_summary {

inline constexpr std::size_t kMaxLineBytes = 1 << 20;  // longer lines are skipped unread
inline constexpr int kSpeeds = 8;

// Short texts that recur (units, stations, days, kinds) are kept once.
class Names {
public:
    std::uint32_t id(std::string_view text);
    const std::string& text(std::uint32_t id) const { return texts_[id]; }
    std::size_t size() const { return texts_.size(); }

private:
    // Ids + 1 in a flat table (open addressing, at most half full, 0: free),
    // found by the hash of their text: 4 bytes a name beside its text.
    std::vector<std::uint32_t> slots_;
    std::vector<std::string> texts_;
};

inline constexpr std::uint32_t kNoUnit = 0xFFFFFFFF;
inline constexpr long long kNoBound = -(1LL << 62);

// Kept for every START read (a million at a line's scale), so packed.
struct Start {
    long long utc = 0;        // seconds since 1970, from "time"
    std::uint32_t unit = kNoUnit;
    std::uint32_t station = 0, day = 0, kind = 0;  // ids in Records::names
    std::uint32_t step = 0;                    // id in Records::names
    std::uint32_t operator_name = kNoUnit;     // id, or kNoUnit for none
    std::uint32_t cause = 0;  // the diagnosis's kind when there is one, else "kind"
    std::uint64_t seq = 0;    // the station's record number; 0: none
    long long local = 0;      // seconds since 1970 of the local date and time written (utc + offset)
    std::uint16_t scans = 0;  // its iterations' scan times, in Records::scan_ms[speed] in read order
    std::uint8_t speed = 0;
    bool clean : 1 = false;
    bool diagnosed : 1 = false;  // cause is the failure analysis's kind
    bool simulated : 1 = false;
};

// Which START records a summary takes; the rest are counted as left out.
// Days are the station's local dates (the time as written, with its offset),
// a day running from `day_starts` to the same time of the next date.
struct Selection {
    int day_starts = 0;                 // minutes after local midnight, 0 to 1439
    long long from = kNoBound, to = kNoBound;  // local seconds since 1970, both ends taken
    long long from_day = kNoBound, to_day = kNoBound;  // days since 1970 (of the shifted date), both ends taken
    std::vector<std::string> stations, steps;  // empty: all
    bool no_simulated = false;
    bool any() const {
        return from != kNoBound || to != kNoBound || from_day != kNoBound || to_day != kNoBound ||
               !stations.empty() || !steps.empty() || no_simulated;
    }
};

struct Records {
    Names names;
    std::vector<Start> starts;
    std::vector<double> scan_ms[kSpeeds];  // every iteration's scan time, by speed
    // What was read, for the summary's heading.
    std::size_t files = 0, unreadable_files = 0;
    std::size_t lines = 0, bad_lines = 0, other_records = 0;
    std::size_t duplicates = 0;  // START records whose id was read before, left out
    Selection selection;         // set before reading
    std::size_t left_out = 0;    // START records outside the selection
    std::size_t simulated_left_out = 0;  // of them, by --no-simulated alone
    // (station id, seq) of the numbered STARTs of the selected stations that
    // the other bounds left out: with the STARTs kept, they tell a gap (a
    // record lost) from a record left out by a date or a step.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> numbers;

    // True the first time `id` is met.
    bool first_sight(const std::string& id);
    // Once every file is read: frees the ids met (a summary needs them no
    // more; ids met afterwards are new again) and fits the lists of scan
    // times to their sizes.
    void finish_reading();

private:
    // 128-bit ids in one flat table (open addressing, at most half full):
    // 16 bytes an id where a node of a standard set takes 48 or more.
    class IdSet {
    public:
        bool insert(std::uint64_t high, std::uint64_t low);  // true when new

    private:
        std::vector<std::pair<std::uint64_t, std::uint64_t>> slots_;
        std::size_t size_ = 0;
        bool zero_ = false;  // the id of 128 zero bits, met
    };
    IdSet binary_ids_;
    std::unordered_set<std::string> text_ids_;
};

// Where bad lines are told: at most `limit` per file, then a count.
struct Complaints {
    std::ostream* err = nullptr;
    std::size_t limit_per_file = 20;
};

// Reads one file into `records`. Answers false when the file cannot be opened
// or read, or is no regular file (a device, FIFO or folder, refused by its
// kind before any read; told on `complaints`); its lines read until then
// stay counted. A file is read up to the size it had when opened.
bool read_records(const std::string& path, Records& records, const Complaints& complaints);
// The same for a stream, `name` standing for the file in messages.
bool read_records(std::istream& in, const std::string& name, Records& records, const Complaints& complaints);

// Checks one line, without its line end. Answers the reason it is not a START
// record ("" when it is one, then `start` and `scans` are filled; "other" for
// a record of another kind).
// `id`, when given, receives the record's "id" ("" when it has none).
std::string parse_start(std::string_view line, Records& records, Start& start, std::vector<double>& scans,
                        std::string* id = nullptr);

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS+hh:mm"; false when the text is
// not that or not a real date and time. `local`, when given, receives the
// local date and time as seconds since 1970 (utc + the offset).
bool parse_time(std::string_view text, long long& utc, long long* local = nullptr);

// A bound of --from or --to: "YYYY-MM-DD" (a whole day: `day` is set, days
// since 1970) or "YYYY-MM-DDTHH:MM[:SS]" (`local` is set, seconds since
// 1970 of that local time). False when the text is neither.
bool parse_bound(std::string_view text, long long& day, long long& local);

// "YYYY-MM-DD" of days since 1970; "YYYY-MM-DD HH:MM" of seconds.
std::string date_text(long long days);
std::string date_time_text(long long seconds);

}  // namespace pelko_summary

// The loopback test behind the START button.
//
// Button1Click prepares the window, runs loopback_test and shows what the
// controller link found. loopback_test starts the controller, resets the TAP
// and runs five iterations of a 40000-bit scan of a pattern and of its
// complement, comparing what comes back. report_status turns the link's
// status code into one transcript line and a stop-or-go-on answer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "window_services.h"

namespace pelko_tstr_m {

// Texts that the procedure writes.
inline constexpr const char* kNothingFound = "Nothing found on port";
inline constexpr const char* kNotInEpp = "Not in EPP mode";
inline constexpr const char* kFennockDetected = "Fennock detected";
inline constexpr const char* kBriselDetected = "Brisel detected";
inline constexpr const char* kTimeOut = "Pelko TIME OUT";
inline constexpr const char* kUnknownFlag = "Unknown CONFIGURATION FLAG";
inline constexpr const char* kUnknownError = "UNKNOWN ERROR ";
inline constexpr const char* kLoopbackTest = "Loopback test";
inline constexpr const char* kInitPassed = "INIT CONTROLLER passed";
inline constexpr const char* kEppEnabled = "EPP mode enabled";
inline constexpr const char* kTapResetPassed = "TAP RESET passed";
inline constexpr const char* kLoopbackComplete = "Loopback test complete";
// The advice after a START that found no controller.
inline constexpr const char* kNoControllerAdvice[] = {
    "", "     EPP MODE NOT FOUND", "1. Make sure Pelko is powered", "    and attached to port",
    "2. Check CMOS Setup for EPP Mode", ""};

// Scan geometry of one loopback pass.
inline constexpr std::size_t kBufferBytes = 5001;
inline constexpr std::uint16_t kScanBits = 40000;
inline constexpr std::size_t kComparedBytes = 4097;
inline constexpr int kIterations = 5;

// Clean iterations of the current run; 0 at program start and at every START.
extern std::uint16_t pass_count;

// What the last START did, step by step, beside what the window shows: the
// failure analysis, the machine-readable report and the repeat summary read
// it after the run. It lives in static storage and is filled by plain copies,
// so a run still allocates nothing.
enum class RunStage : std::uint8_t {
    idle,          // no START yet
    start_up,      // controller start-up and its report
    tap_reset,     // TAP reset and its report
    timed_scan,    // the timed pattern scan of `RunRecord::iterations`
    untimed_scan,  // the untimed complement scan of that iteration
    complete,      // "Loopback test complete" written
};

struct PassRecord {
    bool scanned = false;  // the scan ran to its end; the bytes below are its data
    // controller_status right after the scan, before anyone took it: a time-out
    // of the untimed scan shows here although it is reported one step later.
    std::uint8_t status_after = 0;
    std::uint16_t mismatches = 0;  // compared bytes (0 to 4096) that differ
    std::array<std::uint8_t, kBufferBytes> sent{};
    std::array<std::uint8_t, kBufferBytes> received{};
};

struct IterationRecord {
    bool timed_reported = false;  // the timed scan's report said go on
    std::uint32_t scan_ms = 0;    // the timed scan, as the transcript shows it
    PassRecord timed;
    PassRecord untimed;
};

struct RunRecord {
    int lpt_item = 0;
    int speed_item = 0;
    std::uint16_t port_number = 0;
    RunStage stage = RunStage::idle;  // the step the run was in when it ended
    int iterations = 0;               // iterations begun, 0 to 5
    std::array<IterationRecord, kIterations> iteration{};
    // The code (bit 7 dropped) of the report that stopped the run; 0 when no
    // report stopped it (a completed run, or one ended by an error).
    std::uint8_t stop_code = 0;
    bool stopped_by_report = false;
    // The signal (SIGINT, SIGTERM, SIGHUP) that ended the run at a register
    // access, zeb_io::kOperatorStop when the operator did; 0 when none did.
    int interrupted_by = 0;
    // The status code (bit 7 dropped) that an earlier START left untaken when
    // this one began: a time-out of that START's last scan, after its last
    // report point, which this START's first report shows. 0 for none.
    std::uint8_t pending_at_start = 0;
    // The scans wrote their bytes through the port's EPP cycle (speed items
    // 0 to 3 on a controller that answered), not byte by byte with the
    // handshake.
    bool epp_path = false;
    // How long the START (Button1Click) ran, in milliseconds of the steady
    // clock; -1 until it has ended.
    long long duration_ms = -1;
};

extern RunRecord last_run;

// Whether the START stopped at its first report on a time-out that the
// previous START left untaken (its last scan's, after its last report point):
// the controller start-up raises no time-out of its own.
bool shows_previous_timeout(const RunRecord& record);

// Port number handed to the controller start-up for LPT item 0, 1, 2: the
// item plus one, unless the hardware options map an item to another base.
extern std::array<std::uint16_t, 3> port_numbers;

// Back to the program-start value of this module's state.
void reset();

// Where the run in progress is, for progress reports from another thread: the
// steps of RunStage, set by loopback_test as it enters each (a relaxed atomic
// store: nothing on the port path); idle outside loopback_test.
using RunStep = RunStage;
struct RunPosition {
    RunStep step = RunStep::idle;
    int iteration = 0;  // 1 to 5 in the scans, 0 before them
};
RunPosition run_position();
void set_run_position(RunStep step, int iteration = 0);

// Takes the link's status code (bit 7 dropped) and writes one transcript line:
// `message` for code 0, the code's own text otherwise. True means stop.
bool report_status(WindowServices& form, std::string_view message);

// The test procedure. Leaves the outcome in the transcript, the count fields
// and the link's flags; errors from the port pass through.
void loopback_test(WindowServices& form);

// The START handler: clears the window, runs the test, sets the check boxes
// from the link's flags, beeps and adds advice when no controller answered.
void Button1Click(WindowServices& form);

// The window's general error handling for a click handler: an error raised
// inside `handler` ends it and its text is shown as a modal error message. Returns
// false when the handler ended that way.
bool run_handler(WindowServices& form, const std::function<void()>& handler);

}  // namespace pelko_tstr_m

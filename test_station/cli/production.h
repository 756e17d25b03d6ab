// Production use of the test station: repeated STARTs with progress and a
// summary (--repeat, --until-fail), the JSON Lines report (--report) and the
// waveform's flush after each START (--vcd), in the one runner of every
// headless run.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "loopback.h"
#include "run_report.h"
#include "window_services.h"

namespace pelko_tstr {

struct Options;
class BackgroundSending;

// Called once by the program's start-up, after the back-end is chosen: what
// the window's START needs to know for the report.
void configure_production(const Options& options);

// Checks the --report file (opening it as a report line would be appended)
// before the first START, in the window as in the headless runner: false,
// with the reason on `err`, when it cannot take the report. True without a
// report.
bool report_file_usable(const Options& options, std::ostream& err);

// What stays the same for every report object of this program run: the
// version, the host, the back-end chosen at start-up, the scenario.
ReportSource make_report_source(const Options& options);

// True when a START in the window has work after it (a report to write, a
// waveform to flush).
bool production_recording();

// After a START in the window: pushes the waveform out and appends the
// report line. `completed` is false when an error ended the START; `pass`
// and `fail` are the count fields as shown. Throws on a failed write, for
// the window's error handling to show. With a line database, the outbox is
// sent on `sending`'s thread, whose notice the window then shows; without
// `sending`, here, and the notice is the transcript's last line.
void record_start(pelko_tstr_m::WindowServices& form, bool completed, const std::string& pass,
                  const std::string& fail, BackgroundSending* sending = nullptr);

// Before each START that keeps a record in `path` (--report, or the
// station's history; nothing without one): "" when the record can be
// written (record_room_problem, for a record as large as the largest this
// program run has written), else why the START must not run:
//   "START not run: its record cannot be kept: REASON".
// The window shows it in a box; --run ends with it, before the START's
// first register access.
std::string start_record_problem(const std::string& path);

// What the record of the window's last START named, for the window to show
// after it: made when there is a record file, kept when it was written.
struct WindowRecord {
    bool made = false;
    bool kept = false;
    std::string unit;  // empty: none named
    std::string step;
};
const WindowRecord& last_window_record();

// The window's prompt (--ask-unit): the unit the next STARTs test, named in
// their records until another is given.
void set_window_unit(const std::string& unit);
// The file a START's records go to: --report's, or the station's history;
// empty when none.
const std::string& records_file();

// The failure analysis's finding for the report; none after a clean START.
std::optional<ReportDiagnosis> diagnosis_for(const pelko_tstr_m::RunRecord& record);

// The one runner of every headless run (--run, with or without --repeat,
// --until-fail, --report, --vcd). Standard output carries exactly the
// transcripts, one after the other; progress lines, messages, findings, the
// diagnosis and the summary go to `err`. A single START prints its findings
// and diagnosis; a repeat prints one progress line per START, each new
// diagnosis once, and the summary. A START that runs longer than a second
// says where it is. With --vcd the waveform keeps the first START that is
// not clean, or else the last. Answers 0 only when every START was clean and
// every output (standard output, the files) was written, 1 otherwise,
// 128 + N when signal N (SIGINT, SIGTERM, SIGHUP) ended the run: the START it
// met ends at its next register access, and no other follows.
int run_production(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace pelko_tstr

// Production use of the test station: repeated STARTs with progress and a
// summary (--repeat, --until-fail), the JSON Lines report (--report) and the
// waveform's flush after each START (--vcd). Runs that ask for none of these
// never come here.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "loopback.h"
#include "run_report.h"
#include "window_services.h"

namespace pelko_tstr {

struct Options;

// Called once by the program's start-up, after the back-end is chosen: what
// the window's START needs to know for the report.
void configure_production(const Options& options);

// True when a START in the window has work after it (a report to write, a
// waveform to flush).
bool production_recording();

// After a START in the window: pushes the waveform out and appends the
// report line. `completed` is false when an error ended the START; `pass`
// and `fail` are the count fields as shown. Throws on a failed write, for
// the window's error handling to show.
void record_start(const pelko_tstr_m::WindowServices& form, bool completed, const std::string& pass,
                  const std::string& fail);

// The failure analysis's finding for the report; none after a clean START.
std::optional<ReportDiagnosis> diagnosis_for(const pelko_tstr_m::RunRecord& record);

// The headless runner for --run with --repeat, --until-fail, --report or
// --vcd. Standard output carries exactly the transcripts, one after the
// other; progress lines, messages, findings and the summary go to `err`.
// Answers 0 only when every START was clean and every file was written, 1
// otherwise, 128 + N when signal N (SIGINT, SIGTERM, SIGHUP) ended the run:
// the START it met ends at its next register access, and no other follows.
int run_production(const Options& options, std::ostream& out, std::ostream& err);

// Headless runs that need the runner above.
bool wants_production_run(const Options& options);

}  // namespace pelko_tstr

// pelko_tstr --serve ADDRESS: OpenOCD's remote_bitbang protocol served on
// the controller.
//
// Start-up is START's own (the same transcript lines and messages), with the
// loopback off; the TAPs go to Test-Logic-Reset; then clients are served one
// at a time (server.h) until SIGINT, SIGTERM or SIGHUP. Standard output
// carries the transcript, the address, and one line per client session;
// standard error what went wrong. With --report, one JSON object per session.
#pragma once

#include <ostream>
#include <string>

#include "options.h"
#include "run_report.h"
#include "server.h"

namespace pelko_tstr {

// The --report object of one session, one line of JSON with its newline.
std::string session_report_line(const ReportSource& source, std::time_t time, const std::string& address,
                                const jtag_server::SessionRecord& session);

// The server on the port back-end already chosen and opened. Answers 1 when
// the controller could not be started, the address not listened on or the
// controller stopped answering; 0 otherwise (a signal ends every serving, and
// the program then exits with 128 + N).
int run_serve(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace pelko_tstr

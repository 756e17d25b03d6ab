// pelko_tstr --summary FILE... [--summary-html OUT]: reads the records of
// the files, prints the summary on standard output and, when asked, writes
// the page (replacing OUT in one step, as the results log is written).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "line_summary.h"

namespace pelko_summary {

// Exit status 0 when every file was read and every output written (bad lines
// are told and skipped and do not change it), 1 when a file could not be
// opened or read, or an output not written. `interrupted`, when given, is
// asked after each file and before the page takes its target's place: once
// it answers true, nothing more is read or written (no page, not even a
// partial one; no text) and the answer is 1, for the caller to end with the
// signal's status.
int run_summary(const std::vector<std::string>& files, const std::string& html_path, const std::string& program,
                std::ostream& out, std::ostream& err, bool (*interrupted)() = nullptr,
                const SummaryOptions& options = {});

}  // namespace pelko_summary

// The summary as one self-contained HTML page: tables of the same figures as
// the text and four charts drawn here as inline SVG (first-pass and final
// yield per day, the scan time per station and day, the Pareto of failure
// kinds, the scan-time distribution per speed). No script, no style sheet, font or image from elsewhere: the page
// opens the same with no network. Every text taken from the records is
// escaped.
#pragma once

#include <string>

#include "line_summary.h"

namespace pelko_summary {

// `&`, `<`, `>`, `"` and `'` as character references; control characters
// (which HTML does not allow) as U+FFFD.
std::string html_escape(const std::string& text);

// `made_at`: when the page was made, as the page tells it ("" : not told).
std::string summary_html(const Summary& summary, const std::string& generated_by, const std::string& made_at = "");

}  // namespace pelko_summary

#include "summary_command.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "line_summary.h"
#include "records.h"
#include "summary_html.h"
#include "whole_file.h"

namespace pelko_summary {

namespace {

// The local date and time now with its offset from UTC, for the page.
std::string now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    if (localtime_s(&local, &now) != 0) return "";
#else
    if (!localtime_r(&now, &local)) return "";
#endif
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %z", &local) == 0) return "";
    return text;
}

}  // namespace

int run_summary(const std::vector<std::string>& files, const std::string& html_path, const std::string& program,
                std::ostream& out, std::ostream& err, bool (*interrupted)(), const SummaryOptions& options) {
    auto stopped = [interrupted] { return interrupted && interrupted(); };
    Records records;
    records.selection = options.selection;
    const Complaints complaints{&err, 20};
    bool all_read = true;
    for (const std::string& file : files) {
        if (stopped()) return 1;
        all_read &= read_records(file, records, complaints);
    }
    if (stopped()) return 1;
    const Summary summary = summarize(records, options);

    int status = all_read ? 0 : 1;
    if (!html_path.empty()) {
        try {
            file_rules::replace_whole(html_path, summary_html(summary, "Written by " + program + ".", now_text()), interrupted);
        } catch (const file_rules::ReplaceError& e) {
            err << "pelko_tstr: summary page not written: " << e.what() << '\n';
            status = 1;
        }
    }
    if (stopped()) return 1;
    errno = 0;
    out << summary_text(summary) << std::flush;
    if (!out) {
        err << "pelko_tstr: cannot write to standard output: " << std::strerror(errno ? errno : EIO) << '\n';
        status = 1;
    }
    return status;
}

}  // namespace pelko_summary

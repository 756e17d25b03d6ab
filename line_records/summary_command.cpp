#include "summary_command.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "line_summary.h"
#include "records.h"
#include "summary_html.h"
#include "whole_file.h"

namespace pelko_summary {

namespace {

// The local date and time now with its offset from UTC, for the page. The
// offset is taken from the local and UTC broken-down times: strftime's %z
// is the zone's name in some C libraries.
std::string now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{}, utc{};
#if defined(_WIN32)
    if (localtime_s(&local, &now) != 0 || gmtime_s(&utc, &now) != 0) return "";
#else
    if (!localtime_r(&now, &local) || !gmtime_r(&now, &utc)) return "";
#endif
    auto seconds = [](const std::tm& t) {
        long long y = t.tm_year + 1900LL, m = t.tm_mon + 1;
        y -= m <= 2;
        const long long era = (y >= 0 ? y : y - 399) / 400, yoe = y - era * 400;
        const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.tm_mday - 1;
        const long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
        return days * 86400 + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
    };
    const long long offset = seconds(local) - seconds(utc), minutes = (offset < 0 ? -offset : offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d %c%02lld:%02lld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

}  // namespace

int run_summary(const std::vector<std::string>& files, const std::string& html_path, const std::string& program,
                std::ostream& out, std::ostream& err, bool (*interrupted)(), const SummaryOptions& options) {
    auto stopped = [interrupted] { return interrupted && interrupted(); };
#if defined(__GLIBC__)
    // The C library raises its threshold for taking large blocks from the
    // system each time such a block is freed; the lists of STARTs and scan
    // times then grow inside the heap and leave holes it keeps. A fixed
    // threshold (its default) gives each large list its own mapping, returned
    // when freed: at a million records, about 15 MB less at the peak.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    Records records;
    records.selection = options.selection;
    const Complaints complaints{&err, 20};
    bool all_read = true;
    for (const std::string& file : files) {
        if (stopped()) return 1;
        all_read &= read_records(file, records, complaints);
    }
    if (stopped()) return 1;
    records.finish_reading();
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

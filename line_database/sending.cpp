#include "sending.h"

#include <fstream>
#include <ostream>
#include <unordered_set>

#include "line_database.h"
#include "record_outbox.h"
#include "record_row.h"
#include "shown_text.h"

namespace line_database {

namespace {

std::string records(std::size_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

}  // namespace

std::string Waiting::notice() const {
    if (unknown) return "records may wait for the line database: " + reason;
    if (!waiting) return {};
    return records(waiting) + (waiting == 1 ? " waits" : " wait") + " for the line database: " + reason;
}

Waiting send_waiting(const std::string& records_path, const std::string& conninfo) {
    Waiting w;
    const pelko_tstr::OutboxLines box = pelko_tstr::outbox_read(records_path);
    if (!box.ok) {
        w.unknown = true;
        w.reason = box.error;
        return w;
    }
    if (box.lines.empty()) return w;
    std::vector<RecordRow> rows;
    std::vector<std::string> lines;
    std::unordered_set<std::string> done;  // lines taken out: landed, or no record at all
    // Stored as coming from the record file; its line there is not known
    // here (0), and an --upload of the file later changes nothing.
    const std::string shown = file_rules::shown_path(records_path);
    for (std::size_t i = 0; i < box.lines.size(); ++i) {
        std::string reason;
        std::optional<RecordRow> row = record_row(box.lines[i], shown, 0, reason);
        if (!row) {
            done.insert(box.lines[i]);  // can never be stored; it is in the record file all the same
            continue;
        }
        rows.push_back(std::move(*row));
        lines.push_back(box.lines[i]);
    }
    Connection db;
    SendResult sent;
    if (!rows.empty() && db.connect(conninfo)) {
        sent = db.send(rows);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (sent.landed[i]) done.insert(lines[i]);
        w.sent = sent.stored + sent.already;
        w.reason = sent.problem;
        if (w.reason.empty() && !sent.refused.empty())
            w.reason = "the server refused " + std::string(sent.refused.size() == 1 ? "one" : "some") + ": " +
                       sent.refused.front().second;
    } else {
        w.reason = db.problem();
    }
    if (!done.empty()) {
        const std::string problem = pelko_tstr::outbox_remove(records_path, done);
        if (!problem.empty() && w.reason.empty()) w.reason = problem;
    }
    std::size_t landed_rows = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) landed_rows += done.count(lines[i]) ? 1 : 0;
    w.waiting = rows.size() - landed_rows;
    return w;
}

namespace {

constexpr std::size_t kMostLineBytes = 1 << 20;
constexpr std::size_t kToldPerFile = 20;
constexpr std::size_t kChunk = 20000;  // rows built and sent at a time

}  // namespace

int run_upload(const std::vector<std::string>& files, const std::string& conninfo, std::ostream& out,
               std::ostream& err) {
    Connection db;
    if (!db.connect(conninfo)) {
        err << "pelko_tstr: --upload: cannot reach the line database: " << db.problem() << "; nothing sent\n";
        return 1;
    }
    std::size_t stored = 0, already = 0, refused = 0, unsent = 0, skipped = 0, unreadable = 0;
    std::string lost_reason;
    for (const std::string& path : files) {
        const std::string shown = file_rules::shown_path(path);
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            err << "pelko_tstr: " << shown << ": cannot open\n";
            ++unreadable;
            continue;
        }
        std::size_t told = 0, skipped_here = 0;
        std::unordered_set<std::string> landed_lines;
        const bool has_outbox = std::ifstream(pelko_tstr::outbox_path(path)).good();
        std::vector<RecordRow> rows;
        auto flush = [&] {
            if (rows.empty()) return;
            if (!lost_reason.empty()) {
                unsent += rows.size();
                rows.clear();
                return;
            }
            const SendResult r = db.send(rows);
            stored += r.stored;
            already += r.already;
            for (const auto& [index, why] : r.refused)
                err << "pelko_tstr: " << rows[index].source << ':' << rows[index].line_no
                    << ": the line database refused the record: " << why << '\n';
            refused += r.refused.size();
            unsent += r.unsent;
            if (!r.problem.empty()) lost_reason = r.problem;
            if (has_outbox)
                for (std::size_t i = 0; i < rows.size(); ++i)
                    if (r.landed[i]) landed_lines.insert(rows[i].json);
            rows.clear();
        };
        std::string line;
        std::uint64_t number = 0;
        while (std::getline(in, line)) {
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            std::string reason;
            std::optional<RecordRow> row;
            if (line.size() > kMostLineBytes) reason = "longer than " + std::to_string(kMostLineBytes) + " bytes";
            else row = record_row(line, shown, number, reason);
            if (!row) {
                ++skipped;
                if (told++ < kToldPerFile) err << "pelko_tstr: " << shown << ':' << number << ": " << reason << ", not sent\n";
                ++skipped_here;
                continue;
            }
            rows.push_back(std::move(*row));
            if (rows.size() >= kChunk) flush();
        }
        if (in.bad()) {
            err << "pelko_tstr: " << shown << ": read error after line " << number << '\n';
            ++unreadable;
        }
        flush();
        if (skipped_here > kToldPerFile)
            err << "pelko_tstr: " << shown << ": " << skipped_here - kToldPerFile << " more lines without a record ("
                << skipped_here << " in all)\n";
        if (!landed_lines.empty()) {
            const std::string problem = pelko_tstr::outbox_remove(path, landed_lines);
            if (!problem.empty()) err << "pelko_tstr: " << problem << '\n';
        }
    }
    out << "pelko_tstr: --upload: " << records(stored) << " stored, " << already << " already in the line database";
    if (refused) out << ", " << refused << " refused";
    if (unsent) out << ", " << unsent << " not sent (" << lost_reason << ")";
    if (skipped) out << "; " << skipped << (skipped == 1 ? " line" : " lines") << " without a record";
    out << '\n' << std::flush;
    return refused || unsent || unreadable ? 1 : 0;
}

}  // namespace line_database

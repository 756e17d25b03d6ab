#include "record_file.h"

#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

#include "output_file.h"
#include "record_identity.h"
#include "record_outbox.h"
#include "record_sequence.h"
#include "shown_text.h"

namespace pelko_tstr {

using json = nlohmann::ordered_json;

void check_report_file(const std::string& path) {
    file_rules::OutputFile file;
    if (!file.open(path, file_rules::OutputFile::Mode::records) || !file.close())
        throw ReportError("report not written: " + file.error());
}

int report_lock_wait_ms() {
    constexpr int kDefault = 10000, kMost = 600000;
    const char* text = std::getenv("PELKO_TSTR_LOCK_WAIT_MS");
    if (!text || !*text) return kDefault;
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    return *end == '\0' && ms >= 1 && ms <= kMost ? static_cast<int>(ms) : kDefault;
}

std::string append_record_line(const std::string& path, const std::string& line, std::ostream* notices,
                               const std::function<bool()>& interrupted, bool to_outbox) {
    file_rules::OutputFile file;
    if (!file.open(path, file_rules::OutputFile::Mode::records))
        throw ReportError("report not written: " + file.error());
    file_rules::LockWait wait;
    wait.limit_ms = report_lock_wait_ms();
    wait.interrupted = interrupted;
    wait.waiting = [notices](const std::string& locked) {
        std::ostream& out = notices ? *notices : std::cerr;
        out << "pelko_tstr: waiting for " << file_rules::shown_path(locked) << ", locked by another program\n"
            << std::flush;
    };
    // Other programs append to the same file (two windows of one station, a
    // station's history): append_record locks it, so that the check of the
    // last line and the write are one step for all of them.
    // A line cut short earlier (a full disk, a killed writer) is left as it
    // is, for other writers may be appending too; this record starts on a
    // line of its own, in the same single write.
    std::string record = line;
    const json parsed = json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.contains("station") && parsed["station"].is_string()) {
        const std::string id = new_record_id();
        if (!file.lock(wait)) throw ReportError("report not written: " + file.error());
        const SequenceStep seq = next_record_number(path, parsed["station"].get<std::string>());
        if (!seq.ok) throw ReportError("report not written: " + seq.error);
        record = with_identity(line, id, seq.numbered ? seq.value : 0);
    }
    if (!file.append_record(record, wait)) throw ReportError("report not written: " + file.error());
    // Still under the lock that append_record took.
    std::string outbox_problem = to_outbox ? outbox_append_locked(path, record) : std::string();
    if (!file.close()) throw ReportError("report not written: " + file.error());
    return outbox_problem;
}

}  // namespace pelko_tstr

#include "record_outbox.h"

#include <fstream>

namespace pelko_tstr {

namespace {

constexpr std::size_t kMostLineBytes = 1 << 20;

// Reads FILE.outbox; a missing file holds nothing.
OutboxLines read_lines(const std::string& records_path) {
    OutboxLines out;
    const std::string name = outbox_path(records_path);
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        out.ok = true;  // none yet
        return out;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.size() > kMostLineBytes) continue;
        out.lines.push_back(std::move(line));
    }
    if (in.bad()) {
        out.error = "cannot read " + name;
        return out;
    }
    out.ok = true;
    return out;
}

}  // namespace

std::string outbox_path(const std::string& records_path) { return records_path + ".outbox"; }

std::string outbox_append_locked(const std::string& records_path, const std::string& line) {
    file_rules::OutputFile file;
    if (!file.open(outbox_path(records_path), file_rules::OutputFile::Mode::records)) return file.error();
    // A line cut short by a full disk gets its line end first, so that the
    // next record starts on a line of its own.
    if (!file.ends_in_newline() && !file.write_all("\n", 1)) return file.error();
    if (!file.write_once(line.data(), line.size()) || !file.close()) return file.error();
    return {};
}

OutboxLines outbox_read(const std::string& records_path, const file_rules::LockWait& wait) {
    file_rules::OutputFile lock;
    OutboxLines out;
    if (!lock.open(records_path, file_rules::OutputFile::Mode::records) || !lock.lock(wait)) {
        out.error = lock.error();
        return out;
    }
    out = read_lines(records_path);
    lock.close();
    return out;
}

std::string outbox_remove(const std::string& records_path, const std::unordered_set<std::string>& sent,
                          const file_rules::LockWait& wait) {
    file_rules::OutputFile lock;
    if (!lock.open(records_path, file_rules::OutputFile::Mode::records) || !lock.lock(wait)) return lock.error();
    const OutboxLines now = read_lines(records_path);
    if (!now.ok) return now.error;
    std::string kept;
    for (const std::string& line : now.lines)
        if (!sent.count(line)) kept += line + '\n';
    file_rules::OutputFile file;
    if (!file.open(outbox_path(records_path), file_rules::OutputFile::Mode::replaced) ||
        !file.write_all(kept.data(), kept.size()) || !file.commit() || !file.close())
        return file.error();
    lock.close();
    return {};
}

}  // namespace pelko_tstr

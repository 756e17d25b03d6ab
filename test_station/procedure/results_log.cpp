#include "results_log.h"

#include "whole_file.h"

namespace pelko_tstr_m {

std::vector<std::string> log_lines(const LogFindings& findings, const std::vector<std::string>& transcript) {
    std::vector<std::string> lines;
    lines.reserve(transcript.size() + 4);
    lines.emplace_back(findings.epp ? "EPP Checked" : "EPP NOT Checked");
    lines.emplace_back(findings.connected ? "PELKO detected" : "PELKO NOT detected");
    lines.emplace_back(findings.bios ? "EPP Bios detected" : "EPP Bios NOT detected");
    lines.emplace_back();
    lines.insert(lines.end(), transcript.begin(), transcript.end());
    return lines;
}

namespace {

std::string file_text(const std::vector<std::string>& lines) {
    std::size_t size = 0;
    for (const std::string& line : lines) size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

}  // namespace

void write_log_file(const std::string& path, const std::vector<std::string>& lines) {
    replace_file(path, file_text(lines));
}

void replace_file(const std::string& path, const std::string& text, bool (*interrupted)()) {
    try {
        file_rules::replace_whole(path, text, interrupted);
    } catch (const file_rules::ReplaceError& e) {
        throw LogError(e.what());
    }
}

void check_log_file(const std::string& path) {
    try {
        file_rules::check_replace(path);
    } catch (const file_rules::ReplaceError& e) {
        throw LogError(e.what());
    }
}

void Button2Click(WindowServices& form) {
    const LogFindings findings{form.checked(Box::epp), form.checked(Box::connected), form.checked(Box::bios)};
    write_log_file(kLogFileName, log_lines(findings, form.transcript()));
    form.message(kLogCreated);
}

}  // namespace pelko_tstr_m

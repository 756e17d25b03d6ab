#include "results_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
    throw LogError(std::string("Cannot ") + what + " " + path + ": " + std::strerror(error));
}

}  // namespace

void write_log_file(const std::string& path, const std::vector<std::string>& lines) {
    // Binary mode: the CR LF ends are written as they are on every platform.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) fail("create", path, errno);

    for (const std::string& line : lines) {
        // Each line is pushed to the system at once, so a failing write is
        // noticed at its own line and everything before it is in the file.
        errno = 0;
        const bool ok = std::fwrite(line.data(), 1, line.size(), file) == line.size() &&
                        std::fwrite("\r\n", 1, 2, file) == 2 && std::fflush(file) == 0;
        if (!ok) {
            const int error = errno ? errno : EIO;
            std::fclose(file);  // its own failure adds nothing to the report
            fail("write", path, error);
        }
    }

    errno = 0;
    if (std::fclose(file) != 0) fail("close", path, errno ? errno : EIO);
}

void Button2Click(WindowServices& form) {
    const LogFindings findings{form.checked(Box::epp), form.checked(Box::connected), form.checked(Box::bios)};
    write_log_file(kLogFileName, log_lines(findings, form.transcript()));
    form.message(kLogCreated);
}

}  // namespace pelko_tstr_m

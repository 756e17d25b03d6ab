#include "svf_command.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "chain_command.h"
#include "headless.h"
#include "production.h"
#include "sha256.h"
#include "shown_text.h"
#include "standard_streams.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace pelko_tstr {

using json = nlohmann::ordered_json;

namespace {

constexpr const char* kPlayTitle = "SVF play";

bool stderr_is_terminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

std::string seconds_text(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

std::string duration_text(double s) {
    const long whole = static_cast<long>(s + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// The link's path at a speed item, as the controller will take it once it
// has answered in EPP mode.
zuzadize::LinkPath path_at(int speed_item) {
    const std::uint8_t speed = zuzadize::speed_for_index(speed_item);
    return {speed <= 2, speed >= 2};
}

void tell_refusal(const std::string& text, std::ostream& err) {
    err << "pelko_tstr: " << file_rules::shown_text(text) << '\n' << std::flush;
}

// The progress line on a terminal: the share of the bits done and the time
// left, rewritten in place at most five times a second.
class ProgressLine {
public:
    ProgressLine(std::ostream& err, bool on, std::uint64_t total) : err_(err), on_(on), total_(total) {}
    void update(std::uint64_t done) {
        if (!on_ || total_ == 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const double share = static_cast<double>(done) / static_cast<double>(total_);
        char text[96];
        if (done > 0)
            std::snprintf(text, sizeof text, "\r%5.1f%% of the bits, %s left\x1b[K", 100 * share,
                          duration_text(elapsed / share - elapsed).c_str());
        else
            std::snprintf(text, sizeof text, "\r%5.1f%% of the bits\x1b[K", 100 * share);
        err_ << text << std::flush;
        shown_ = true;
    }
    void clear() {
        if (shown_) err_ << "\r\x1b[K" << std::flush;
        shown_ = false;
    }

private:
    std::ostream& err_;
    bool on_;
    std::uint64_t total_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

// Test-Logic-Reset after a signal: the seam refuses every access while a
// signal is pending, so it is set aside for the one move.
void reset_after_signal() {
    const int signal = zeb_io::interrupt_signal.exchange(0);
    try {
        zuzadize::goto_tap_state(zuzadize::kTestLogicReset, 0);
    } catch (const std::exception&) {
        // The port failed as well: the TAPs stay where they are.
    }
    zeb_io::interrupt_signal.store(signal);
}

std::string final_line(const SvfRun& run) {
    std::string text = run.play.failed || run.interrupted_by || !run.error.empty() ? "Stopped" : "Played";
    text += " " + file_rules::shown_text(run.file) + ": " + std::to_string(run.play.statements) + " of " +
            std::to_string(run.statements) + " statements, " + std::to_string(run.play.bits) + " bits shifted, " +
            std::to_string(run.play.checks_passed) + " of " + std::to_string(run.checks) + " checks passed, " +
            std::to_string(run.accesses) + " register accesses, " + seconds_text(run.seconds);
    return text + ".\n";
}

}  // namespace

LoadedProgram load_program(const std::string& path, bool xsvf) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw svf::ParseError(path + ": cannot be read: " + std::strerror(errno), 0);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) throw svf::ParseError(path + ": cannot be read", 0);
    if (static_cast<std::uint64_t>(size) > svf::kMaxFileBytes)
        throw svf::ParseError(path + ": larger than " + std::to_string(svf::kMaxFileBytes >> 20) + " MiB", 0);
    in.seekg(0, std::ios::beg);
    std::string data(static_cast<std::size_t>(size), '\0');
    if (!in.read(data.data(), size)) throw svf::ParseError(path + ": cannot be read", 0);
    LoadedProgram loaded;
    loaded.program = xsvf ? svf::parse_xsvf(data, path) : svf::parse_svf(data, path);
    svf_player::check_program(loaded.program);
    loaded.sha256 = svf_player::sha256_hex(data);
    loaded.summary = svf::summarize(loaded.program);
    loaded.checks = svf_player::checks_in(loaded.program);
    return loaded;
}

int run_svf_check(const Options& options, std::ostream& out, std::ostream& err) {
    LoadedProgram loaded;
    try {
        loaded = load_program(options.svf_file, options.svf_xsvf);
    } catch (const std::exception& e) {
        tell_refusal(e.what(), err);
        return kExitUsage;
    }
    const svf::Summary& s = loaded.summary;
    const zuzadize::LinkPath path = path_at(options.speed);
    const std::uint64_t accesses = svf_player::play_accesses(loaded.program, path);
    errno = 0;
    out << file_rules::shown_text(options.svf_file) << ": " << (options.svf_xsvf ? "XSVF" : "SVF")
        << ", read and checked: " << s.statements << " statements, " << s.scans << " scans, " << s.bits_shifted
        << " bits shifted, " << loaded.checks << " checks (" << s.bits_checked << " TDO bits), " << s.runtest_clocks
        << " RUNTEST clocks, " << s.runtest_seconds << " s of waits.\n"
        << "Played at speed item " << options.speed << " ("
        << (path.epp_bytes ? "EPP path" : "handshake path") << "): " << accesses
        << " register accesses after start-up";
    if (s.bits_shifted) {
        char per[32];
        std::snprintf(per, sizeof per, "%.3f", static_cast<double>(accesses) / static_cast<double>(s.bits_shifted));
        out << ", " << per << " per bit shifted";
    }
    out << ".\n" << std::flush;
    if (!out) {
        standard_output_failure_told();
        err << "pelko_tstr: cannot write to standard output: " << std::strerror(errno ? errno : EIO) << '\n';
        return kExitFail;
    }
    return kExitPass;
}

std::string svf_report_line(const ReportSource& source, std::time_t time, const SvfRun& run, const Options& options) {
    json j;
    put_report_source(j, source, time);
    j["play"] = options.svf_xsvf ? "xsvf" : "svf";
    j["file"] = run.file;
    j["sha256"] = run.sha256;
    j["lpt"] = options.lpt;
    j["speed"] = options.speed;
    j["passed"] = run.passed();
    j["statements"] = run.statements;
    j["statements_played"] = run.play.statements;
    j["bits"] = run.bits;
    j["bits_shifted"] = run.play.bits;
    j["checks"] = run.checks;
    j["checks_passed"] = run.play.checks_passed;
    j["failed_at"] = run.failed_at.empty() ? json(nullptr) : json(run.failed_at);
    if (run.play.failed) j["failure"] = run.play.failure;
    if (!run.stopped_at.empty()) {
        j["stopped_at"] = run.stopped_at;
        j["status_code"] = run.stop_code;
    }
    if (run.interrupted_by) j["interrupted_by"] = zeb_io::signal_name(run.interrupted_by);
    if (!run.error.empty()) j["error"] = run.error;
    j["seconds"] = run.seconds;
    j["accesses"] = run.accesses;
    j["transcript"] = run.transcript;
    return json_line(j);
}

int run_svf(const Options& options, std::ostream& out, std::ostream& err) {
    if (!options.report.empty() && !report_file_usable(options.report, err, "nothing played")) return kExitFail;
    LoadedProgram loaded;
    try {
        loaded = load_program(options.svf_file, options.svf_xsvf);
    } catch (const std::exception& e) {
        tell_refusal(e.what(), err);
        return kExitUsage;
    }
    const svf::Program& program = loaded.program;
    SvfRun run;
    run.file = options.svf_file;
    run.sha256 = loaded.sha256;
    run.statements = program.statements.size();
    run.bits = loaded.summary.bits_shifted;
    run.checks = loaded.checks;

    const int item = options.lpt - 1;
    const std::uint16_t port_number = pelko_tstr_m::port_numbers[static_cast<std::size_t>(item)];
    ConsoleWindow window(out, err, item, options.speed);
    ProgressLine progress(err, stderr_is_terminal(), run.bits);
    const auto start = std::chrono::steady_clock::now();
    bool started = false;
    try {
        window.append_line(kPlayTitle);
        started = start_jtag_session(window, port_number, options.speed, run.stopped_at, run.stop_code);
        if (started) {
            const std::uint64_t before = zuzadize::state.accesses;
            try {
                svf_player::play(
                    program, run.play, options.speed,
                    [&](const std::string& where, const std::string& text) {
                        progress.clear();
                        out << file_rules::shown_text(where) << ": note: " << text << '\n';
                    },
                    [&](const svf_player::Play& p) { progress.update(p.bits); });
            } catch (...) {
                run.accesses = zuzadize::state.accesses - before;
                throw;
            }
            run.accesses = zuzadize::state.accesses - before;
            end_jtag_session();
        }
    } catch (const zeb_io::Interrupted& e) {
        run.interrupted_by = e.signal_number();
        reset_after_signal();
        progress.clear();
        window.append_line(e.what());
    } catch (const std::exception& e) {
        run.error = e.what();
        progress.clear();
        window.message(e.what());
    }
    progress.clear();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!started && run.error.empty() && !run.interrupted_by && !zuzadize::state.epp_mode) {
        for (const char* line : pelko_tstr_m::kNoControllerAdvice) window.append_line(line);
    }
    run.transcript = window.transcript();
    if (run.play.failed) {
        run.failed_at = svf_player::place(program, program.statements[*run.play.failed]);
        err << "pelko_tstr: " << file_rules::shown_text(run.failed_at) << ": " << run.play.failure << '\n';
    }

    try {
        if (zeb_io::PortBackend* backend = zeb_io::backend()) backend->flush();
    } catch (const std::exception& e) {
        err << "pelko_tstr: " << e.what() << '\n';
        if (run.error.empty()) run.error = e.what();
    }

    errno = 0;
    if (!run.stopped_at.empty())
        out << "Result: not played: " << stop_reason(item, port_number, run.stop_code, run.stopped_at) << ".\n";
    else
        out << final_line(run);
    out << std::flush;
    if (!out || window.output_error()) {
        const std::string text = std::string("cannot write the play to standard output: ") +
                                 std::strerror(window.output_error() ? window.output_error() : errno ? errno : EIO);
        standard_output_failure_told();
        err << "pelko_tstr: " << text << '\n';
        if (run.error.empty()) run.error = text;
    }
    bool ok = run.passed();
    if (!options.report.empty()) {
        const ReportSource source = make_report_source(options);
        if (!append_report_or_tell(options.report, svf_report_line(source, std::time(nullptr), run, options), err)) ok = false;
    }
    err << std::flush;
    return ok ? kExitPass : kExitFail;
}

}  // namespace pelko_tstr

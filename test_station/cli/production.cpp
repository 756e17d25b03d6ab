#include "production.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>

#include "background_send.h"
#include "diagnosis.h"
#include "headless.h"
#include "interrupt.h"
#include "options.h"
#include "record_room.h"
#include "results_log.h"
#include "run_progress.h"
#include "standard_streams.h"
#include "vcd.h"
#include "zeb_io.h"
#include "zuzadize.h"

#ifndef PELKO_VERSION
#define PELKO_VERSION "0.0.0"
#endif

namespace pelko_tstr {

using pelko_tstr_m::Box;

namespace {

struct Settings {
    std::string report;  // empty: no report
    bool vcd = false;
    ReportSource source;
    int window_starts = 0;
    std::uint64_t largest_record = 0;  // bytes of the largest record line this program run wrote
    WindowRecord window_record;
};

Settings& settings() {
    static Settings instance;
    return instance;
}


StartFacts facts_of(const pelko_tstr_m::WindowServices& form, int start, int planned, const std::string& pass,
                    const std::string& fail) {
    StartFacts f;
    f.time = std::time(nullptr);
    f.start = start;
    f.planned = planned;
    f.pass = pass;
    f.fail = fail;
    for (Box box : {Box::epp, Box::smc, Box::connected, Box::fennock, Box::bios})
        f.boxes[static_cast<int>(box)] = form.checked(box);
    f.transcript = form.transcript();
    f.duration_ms = pelko_tstr_m::last_run.duration_ms;
    return f;
}

// The waveform, when one is recorded: the outermost decorator.
zeb_io::VcdBackend* waveform() { return dynamic_cast<zeb_io::VcdBackend*>(zeb_io::backend()); }

// The recordings' flush after a START; answers the failure's text, or "".
std::string flush_recordings() {
    try {
        if (zeb_io::PortBackend* backend = zeb_io::backend()) backend->flush();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// The timed scans of the last START, e.g. " (scans 3 to 4 ms)".
std::string scan_range(const pelko_tstr_m::RunRecord& record) {
    bool any = false;
    std::uint32_t low = 0, high = 0;
    for (int i = 0; i < record.iterations && i < pelko_tstr_m::kIterations; ++i) {
        if (!record.iteration[i].timed.scanned) continue;
        const std::uint32_t ms = record.iteration[i].scan_ms;
        low = any ? std::min(low, ms) : ms;
        high = any ? std::max(high, ms) : ms;
        any = true;
    }
    if (!any) return {};
    if (low == high) return " (scans " + std::to_string(low) + " ms)";
    return " (scans " + std::to_string(low) + " to " + std::to_string(high) + " ms)";
}

}  // namespace

ReportSource make_report_source(const Options& options) {
    ReportSource s;
    s.version = PELKO_VERSION;
    s.host = host_name();
    s.unit = options.unit;
    s.station = options.station.empty() ? s.host : options.station;
    s.operator_name = options.operator_name;
    s.step = options.step;
    s.repeated = options.repeat_given || options.until_fail;
    const zeb_io::PortBackend* backend = zeb_io::backend();
    s.backend = backend ? backend->name() : "none";
    s.simulated = backend ? backend->simulated() : options.simulate;
    if (s.simulated) s.scenario = options.scenario;
    return s;
}

void configure_production(const Options& options) {
    Settings& s = settings();
    s.report = options.report;
    s.vcd = !options.vcd.empty();
    s.source = make_report_source(options);
    s.window_starts = 0;
    s.largest_record = 0;
    s.window_record = {};
    // Records that waited for the line database since the last run go now.
    set_line_database(options.database);
    if (!options.database.empty()) send_waiting_records(options.report, std::cerr);
}

std::string start_record_problem(const std::string& path) {
    if (path.empty()) return {};
    const std::string problem = record_room_problem(path, settings().largest_record);
    return problem.empty() ? problem : "START not run: its record cannot be kept: " + problem;
}

const WindowRecord& last_window_record() { return settings().window_record; }

bool report_file_usable(const Options& options, std::ostream& err) {
    if (options.report.empty()) return true;
    try {
        check_report_file(options.report);
    } catch (const ReportError& e) {
        err << "pelko_tstr: " << e.what() << '\n' << std::flush;
        return false;
    }
    return true;
}

void set_window_unit(const std::string& unit) { settings().source.unit = unit; }

const std::string& records_file() { return settings().report; }

bool production_recording() { return !settings().report.empty() || settings().vcd; }

std::optional<ReportDiagnosis> diagnosis_for(const pelko_tstr_m::RunRecord& record) {
    std::optional<pelko_tstr_m::Diagnosis> found = pelko_tstr_m::diagnose(record);
    if (!found) return std::nullopt;
    return ReportDiagnosis{std::move(found->kind), std::move(found->lines)};
}

void record_start(pelko_tstr_m::WindowServices& form, bool completed, const std::string& pass,
                  const std::string& fail, BackgroundSending* sending) {
    Settings& s = settings();
    const std::uint8_t pending = zuzadize::state.controller_status;
    ++s.window_starts;
    std::string problems = flush_recordings();
    s.window_record = {};
    if (!s.report.empty()) {
        const StartOutcome outcome =
            judge_start(pelko_tstr_m::last_run, pelko_tstr_m::pass_count, completed, pending);
        s.window_record.made = true;
        s.window_record.unit = s.source.unit;
        s.window_record.step = step_of(s.source);
        try {
            const std::string line = report_line(s.source, facts_of(form, s.window_starts, 0, pass, fail),
                                                 pelko_tstr_m::last_run, outcome, diagnosis_for(pelko_tstr_m::last_run));
            s.largest_record = std::max<std::uint64_t>(s.largest_record, line.size());
            if (sending) {
                // The record is kept now; the outbox goes on the sending
                // thread, whose notice the window shows when it ends.
                const std::string outbox_problem = append_report_line_unsent(s.report, line);
                s.window_record.kept = true;
                if (const std::string conninfo = line_database_conninfo(); !conninfo.empty())
                    sending->request(s.report, conninfo, outbox_problem);
            } else {
                append_report_line(s.report, line);
                s.window_record.kept = true;
            }
        } catch (const ReportError& e) {
            problems += (problems.empty() ? "" : "\n") + std::string(e.what());
        }
        // Records waiting for the line database: a line of the transcript.
        if (!sending)
            if (const std::string notice = line_database_notice(); !notice.empty()) form.append_line(notice);
    }
    if (!problems.empty()) throw ReportError(problems);
}

int run_production(const Options& options, std::ostream& out, std::ostream& err) {
    ConsoleWindow window(out, err, options.lpt - 1, options.speed);
    const bool repeating = options.repeat_given || options.until_fail;
    const int planned = options.repeat;

    ReportSource source = settings().source;
    if (source.version.empty()) source = make_report_source(options);
    if (!report_file_usable(options, err)) return kExitFail;
    // A log that cannot be written is told now, not after the whole run.
    if (options.log) {
        try {
            pelko_tstr_m::check_log_file(pelko_tstr_m::kLogFileName);
        } catch (const pelko_tstr_m::LogError& e) {
            err << "pelko_tstr: " << e.what() << '\n' << std::flush;
            return kExitFail;
        }
    }

    RepeatSummary summary(planned);
    bool all_clean = true;
    bool files_ok = true;
    std::string diagnosis_shown;  // the kind of the last diagnosis printed in a repeat
    zeb_io::VcdBackend* const vcd = waveform();
    // SIGINT, SIGTERM and SIGHUP end the current START at its next register
    // access (the program's handlers); the repeat then ends with the summary.
    auto interrupted = [] { return zeb_io::interrupt_signal.load(std::memory_order_relaxed) != 0; };

    for (int n = 1; n <= planned && !interrupted(); ++n) {
        // No START whose record would be lost: the file must still open and
        // have room, before the START touches the port.
        if (const std::string problem = start_record_problem(options.report); !problem.empty()) {
            err << "pelko_tstr: " << problem << '\n' << std::flush;
            files_ok = false;
            break;
        }
        // The waveform holds one START: the first that is not clean, or else
        // the last. Each START but a kept one's successor begins it again.
        if (vcd && n > 1) vcd->start_over();
        std::string error;
        bool output_failed = false;
        // A START that takes longer than a second tells where it is on the
        // error stream, a couple of times a second, until it ends.
        ProgressReporter progress(err, window.err_mutex());
        const bool completed = pelko_tstr_m::run_handler(window, [&window, &error, &output_failed] {
            try {
                pelko_tstr_m::Button1Click(window);
            } catch (const zeb_io::OutputError& e) {
                output_failed = true;  // the trace's file, not the port
                error = e.what();
                throw;
            } catch (const std::exception& e) {
                error = e.what();
                throw;
            }
        });
        progress.stop();
        if (!repeating) {
            window.print_findings();
            pelko_tstr_m::print_diagnosis(err);
        }
        // A time-out in the last untimed scan is taken only at the next
        // START's first report; the window shows a complete run meanwhile. The
        // runner says so and does not count the START as clean, since the
        // controller did fail.
        const std::uint8_t pending = zuzadize::state.controller_status;
        if (completed && pending != zuzadize::kStatusOk)
            err << "Note: the controller reported a fault after the last check of this run"
                   " (status code " << static_cast<unsigned>(pending) << "); the next START will show it.\n";

        std::string problems = flush_recordings();
        // A trace failure that ended the START has been told by its message.
        if (output_failed && problems == error) problems.clear();
        StartOutcome outcome =
            judge_start(pelko_tstr_m::last_run, pelko_tstr_m::pass_count, completed, pending, error);
        // An output file that could not be written is the host's failure: a
        // kind of its own, never counted against the unit. A unit that failed
        // on its own keeps its kind.
        if (output_failed || (!problems.empty() && outcome.clean)) {
            outcome.clean = false;
            outcome.kind = "output error";
        }
        summary.add(outcome, pelko_tstr_m::last_run);

        if (!options.report.empty()) {
            try {
                const std::string line =
                    report_line(source,
                                facts_of(window, n, options.until_fail && !options.repeat_given ? 0 : planned,
                                         window.pass_text(), window.fail_text()),
                                pelko_tstr_m::last_run, outcome, diagnosis_for(pelko_tstr_m::last_run));
                settings().largest_record = std::max<std::uint64_t>(settings().largest_record, line.size());
                append_report_line(options.report, line, &err);
            } catch (const ReportError& e) {
                problems += (problems.empty() ? "" : "\n") + std::string(e.what());
            }
        }

        if (repeating) {
            err << "START " << n;
            if (!(options.until_fail && !options.repeat_given)) err << '/' << planned;
            if (outcome.clean)
                err << ": clean" << scan_range(pelko_tstr_m::last_run) << '\n';
            else
                err << ": FAILED, " << outcome.kind << ' ' << where_stopped(pelko_tstr_m::last_run)
                    << scan_range(pelko_tstr_m::last_run) << '\n';
            // Each finding once, not once per START of a lasting fault.
            if (const auto found = pelko_tstr_m::diagnose(pelko_tstr_m::last_run); found && found->kind != diagnosis_shown) {
                diagnosis_shown = found->kind;
                pelko_tstr_m::print_diagnosis(err);
            }
        }
        err << std::flush;
        if (vcd && !outcome.clean) vcd->keep();
        if (!problems.empty() || output_failed) {
            if (!problems.empty()) err << "pelko_tstr: " << problems << '\n' << std::flush;
            files_ok = false;
            break;  // the records a production line relies on are no longer kept
        }
        if (window.output_error()) break;  // nobody reads the transcripts any more
        // Nor the progress, the findings and the messages: a standard error
        // that failed (closed, full, a pipe without a reader) ends the run
        // as standard output does; the exit check then tells it where it can.
        if (!err) {
            files_ok = false;
            break;
        }
        if (!outcome.clean) {
            all_clean = false;
            if (options.until_fail) break;
        }
    }

    if (repeating) summary.print(err);
    if (interrupted())
        err << "Interrupted after " << summary.starts() << (summary.starts() == 1 ? " START.\n" : " STARTs.\n")
            << std::flush;

    bool logged = true;
    if (options.log && summary.starts() > 0)
        logged = pelko_tstr_m::run_handler(window, [&window] { pelko_tstr_m::Button2Click(window); });

    // A transcript that did not reach standard output is a failed run.
    if (window.output_error()) {
        standard_output_failure_told();
        err << "pelko_tstr: cannot write the transcript to standard output: "
            << std::strerror(window.output_error()) << '\n'
            << std::flush;
        files_ok = false;
    }

    if (interrupted()) return interrupt_exit_status();
    return all_clean && files_ok && logged && summary.starts() > 0 ? kExitPass : kExitFail;
}

}  // namespace pelko_tstr

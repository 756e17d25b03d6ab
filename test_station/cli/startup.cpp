#include "startup.h"

#include "history_file.h"

#include "jtag_record.h"

#include "loopback.h"
#include "paced_backend.h"
#include "run_report.h"
#include "scenarios.h"
#include "simulated_backend.h"
#include "trace.h"
#include "vcd.h"

#if defined(_WIN32)
#include "win/win_driver_backend.h"
#elif defined(__linux__)
#include "backend_options.h"
#endif

// The --simulate scenarios address iterations, scans and bytes of the
// loopback test; they must describe the test this program runs.
static_assert(sim::loopback_shape::kIterations == pelko_tstr_m::kIterations);
static_assert(sim::loopback_shape::kScanBytes == pelko_tstr_m::kScanBits / 8);
static_assert(sim::loopback_shape::kComparedBytes == pelko_tstr_m::kComparedBytes);

namespace pelko_tstr {

namespace {

#if !defined(_WIN32) && !defined(__linux__)
// Stands in for the hardware ports where this build has no back-end for
// them: start-up tells the operator, and every access names the reason.
class NoHardwareBackend final : public zeb_io::PortBackend {
public:
    const char* name() const override { return "none"; }
    std::string open() override {
        return "This build has no access to hardware parallel ports. "
               "Start pelko_tstr with --simulate to use the built-in simulated ports.";
    }
    void enable(std::uint16_t) override {}
    std::uint8_t read(std::uint16_t port) override { refuse(port); }
    void write(std::uint16_t port, std::uint8_t) override { refuse(port); }
    void close() override {}

private:
    [[noreturn]] static void refuse(std::uint16_t port) {
        throw zeb_io::PortError(zeb_io::port_name(port) + ": no hardware port access in this build");
    }
};
#endif

// The first line of the --sim-jtag-log file that could not be written, until
// the program has shown it.
struct JtagLogFailure {
    std::string text;
    bool reported = false;
};
JtagLogFailure& jtag_log_failure() {
    static JtagLogFailure failure;
    return failure;
}

std::unique_ptr<zeb_io::PortBackend> make_hardware_backend(const Options& options, bool window) {
#if defined(_WIN32)
    (void)options;
    return zeb_io::win::make_windows_backend(window ? zeb_io::win::DriverNotice::message_box
                                                    : zeb_io::win::DriverNotice::advice);
#elif defined(__linux__)
    (void)window;
    return zeb_io::linux_port::make_hardware_backend(options.hardware);
#else
    (void)options;
    (void)window;
    return std::make_unique<NoHardwareBackend>();
#endif
}

}  // namespace

std::unique_ptr<zeb_io::PortBackend> make_backend(const Options& options, bool window) {
    std::unique_ptr<zeb_io::PortBackend> backend;
    // The JTAG record's file is opened (and emptied) last of all; until then
    // the record writes nothing, and nothing has been clocked.
    sim::JtagRecord* jtag_record = nullptr;
    if (options.simulate) {
        std::unique_ptr<sim::JtagRecord> record;
        if (!options.sim_jtag_log.empty()) {
            record = std::make_unique<sim::JtagRecord>();
            jtag_record = record.get();
        }
        backend = sim::make_simulated_backend(sim::parse_scenario(options.scenario), std::move(record));
        // Only when asked: at full speed the accesses go straight through.
        if (options.sim_access_ns)
            backend = std::make_unique<sim::PacedBackend>(std::move(backend), options.sim_access_ns);
    } else
        backend = make_hardware_backend(options, window);

    // The output files, in an order that empties nothing before every one of
    // them is known to open: the report and the trace are only appended to,
    // the waveform (emptied) comes last.
    if (options.history) {
        if (const std::string problem = make_history_folder(history_place()); !problem.empty())
            throw OutputFileError("the station's history: " + problem);
    }
    if (!options.report.empty()) {
        try {
            check_report_file(options.report);
        } catch (const ReportError& e) {
            throw OutputFileError(e.what());
        }
    }
    if (!options.trace.empty()) {
        try {
            backend = std::make_unique<zeb_io::TracingBackend>(std::move(backend), options.trace);
        } catch (const zeb_io::OutputError& e) {
            throw OutputFileError(e.what());
        }
    }
    // Outermost, so that its flush() after each START is the one that counts.
    if (!options.vcd.empty()) {
        try {
            backend = std::make_unique<zeb_io::VcdBackend>(std::move(backend), options.vcd, options.vcd_access_ns,
                                                           options.vcd_vectors);
        } catch (const zeb_io::OutputError& e) {
            throw OutputFileError(e.what());
        }
    }
    if (!options.sim_jtag_log.empty()) {
        try {
            // A scenario without a controller keeps no record; its file is
            // still made, and stays empty.
            sim::JtagRecord::WriteLine write = sim::jtag_record_file(options.sim_jtag_log);
            jtag_log_failure() = {};
            if (jtag_record)
                jtag_record->set_writer([write = std::move(write)](const std::string& line) {
                    std::string failure = write(line);
                    if (!failure.empty() && jtag_log_failure().text.empty()) jtag_log_failure().text = failure;
                    return failure;
                });
        } catch (const std::runtime_error& e) {
            throw OutputFileError(e.what());
        }
    }
    return backend;
}

std::string simulation_note(const Options& options) {
    return options.simulate ? options.scenario : std::string();
}

void start_modules(zeb_io::MessageSink sink) {
    zeb_io::set_message_sink(std::move(sink));
    zeb_io::open_driver();
    // zuzadize, the timer and the window module have no start-up work.
}

void stop_modules() {
    // The window module, the timer and zuzadize have no shut-down work.
    zeb_io::close_driver();
}

std::string take_trace_failure() {
    zeb_io::PortBackend* backend = zeb_io::backend();
    // The waveform, when asked for, wraps the trace.
    if (auto* vcd = dynamic_cast<zeb_io::VcdBackend*>(backend)) backend = &vcd->inner();
    auto* tracer = dynamic_cast<zeb_io::TracingBackend*>(backend);
    if (tracer && !tracer->failure().empty() && !tracer->failure_reported()) {
        tracer->set_failure_reported();
        return tracer->failure();
    }
    // The JTAG record stops at its first failed line; the run goes on.
    JtagLogFailure& jtag = jtag_log_failure();
    if (jtag.text.empty() || jtag.reported) return {};
    jtag.reported = true;
    return jtag.text;
}

}  // namespace pelko_tstr

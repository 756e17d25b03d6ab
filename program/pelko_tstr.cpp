// pelko_tstr: program start-up of the test station.
//
// Start order: the platform's modules (the toolkit), port access (opens the
// driver; its message appears before the window), the controller link, the
// timer and the window module; then the application title, Form1 and the
// event loop. At exit the shut-down steps run in reverse, port access last.
// With --run, or where there is no display, one START runs without a window.
//
// On Windows the program comes as two files built from this one: pelko_tstr.exe
// (window subsystem: a double-click opens the window and no console) and its
// console twin pelko_tstr.com, which cmd.exe prefers when "pelko_tstr" is
// typed, waits for and takes the exit status of. When the .exe itself is
// typed with an option that prints, it writes to the console it was started
// from (cmd.exe does not wait for it, nor take its status: that is the twin's
// job).
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "chain_command.h"
#include "documents_folder.h"
#include "error_outlet.h"
#include "headless.h"
#include "interrupt.h"
#include "loopback.h"
#include "options.h"
#include "output_box.h"
#include "probe.h"
#ifdef PELKO_WITH_SERVE
#include "serve_command.h"
#endif
#include "production.h"
#include "output_file.h"
#include "standard_streams.h"
#include "startup.h"
#include "sending.h"
#include "summary_command.h"
#include "svf_command.h"
#include "zeb_io.h"

#if defined(__linux__)
#include "privilege.h"
#endif
#if defined(_WIN32) && defined(PELKO_WINDOW_SUBSYSTEM) && !defined(PELKO_WITH_WIN32_WINDOW)
#include <windows.h>
#endif
#ifdef PELKO_WITH_WIN32_WINDOW
#include <atomic>

#include "win32_form.h"
#endif

#ifdef PELKO_WITH_GUI
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "message_box.h"
#include "pelko_tstr_m.h"
#include "session_bus.h"
#include "window_image.h"
#endif

namespace {

using namespace pelko_tstr;

void print_startup_advice(const std::string& text, const std::string& caption) {
    std::cerr << caption << ": " << text << '\n';
}

// The exit status once the modules have shut down: a trace that failed at
// its last flush fails the program, and a signal's status replaces any other.
int final_status(int status) {
    if (const std::string failure = take_trace_failure(); !failure.empty()) {
        tell_error("pelko_tstr: " + failure);
        if (status == kExitPass) status = kExitFail;
    }
    if (const int interrupted = interrupt_exit_status()) return interrupted;
    return status;
}

// Where the rest of the help is, said under its first screen in a box.
constexpr const char* kWholeHelpNote =
    "All the options: type \"pelko_tstr --help\" in a command prompt in the program's folder "
    "(pelko_tstr.com prints them there); README.txt beside the program lists the console commands.";

// What a printing option wrote while its output had nowhere to go but a box
// (output_goes_to_box()): standard output and error are held in memory and
// shown in the box that ends the command.
class HeldStreams {
public:
    HeldStreams() : out_(std::cout.rdbuf(held_out_.rdbuf())), err_(std::cerr.rdbuf(held_err_.rdbuf())) {}
    ~HeldStreams() {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
    }
    HeldStreams(const HeldStreams&) = delete;
    HeldStreams& operator=(const HeldStreams&) = delete;
    std::string out() const { return held_out_.str(); }
    std::string err() const { return held_err_.str(); }

private:
    std::ostringstream held_out_, held_err_;
    std::streambuf* out_;
    std::streambuf* err_;
};

#if defined(_WIN32) && defined(PELKO_WINDOW_SUBSYSTEM)
// The window program's errors when nobody reads its standard error: a box
// with the error icon and the application's title, owned by no window.
void show_error_box(const std::string& text) {
#if defined(PELKO_WITH_WIN32_WINDOW)
    pelko_tstr_m::show_message_box(nullptr, text, pelko_tstr_m::kApplicationTitle, MB_OK | MB_ICONERROR);
#else
    ::MessageBoxA(nullptr, text.c_str(), "Pelko_Tester", MB_OK | MB_ICONERROR);
#endif
}

// What a printing option would have printed, when nobody reads standard
// output: the information icon, or the warning icon for a failed command.
void show_text_box(const std::string& text, bool failed) {
    const unsigned flags = MB_OK | (failed ? MB_ICONWARNING : MB_ICONINFORMATION);
#if defined(PELKO_WITH_WIN32_WINDOW)
    pelko_tstr_m::show_message_box(nullptr, text, pelko_tstr_m::kApplicationTitle, flags);
#else
    ::MessageBoxA(nullptr, text.c_str(), "Pelko_Tester", flags);
#endif
}
#endif
#if !defined(_WIN32)
// Only a Windows window-subsystem program can start without standard streams.
void use_parent_console() {}
#endif

int run_on_streams(const Options& options) {
    install_interrupt_handlers();
    start_modules(print_startup_advice);
#ifdef PELKO_WITH_SERVE
    const int status = options.chain            ? run_chain(options, std::cout, std::cerr)
                       : options.svf()          ? run_svf(options, std::cout, std::cerr)
                       : !options.serve.empty() ? run_serve(options, std::cout, std::cerr)
                                                : run_headless(options, std::cout, std::cerr);
#else
    const int status = options.chain  ? run_chain(options, std::cout, std::cerr)
                       : options.svf() ? run_svf(options, std::cout, std::cerr)
                                       : run_headless(options, std::cout, std::cerr);
#endif
    stop_modules();
    return final_status(status);
}

int run_without_window(const Options& options, const std::vector<std::string>& arguments) {
    if (!output_goes_to_box()) return run_on_streams(options);
    // Nobody reads standard output: the run's transcript and messages are
    // held, and a box at the end tells the outcome.
    Outcome outcome;
    {
        HeldStreams held;
        const int status = run_on_streams(options);
        outcome = {shown_command(arguments), status, held.out(), held.err()};
    }
    show_output_box(outcome_text(outcome), outcome.status != kExitPass);
    return outcome.status;
}

#ifdef PELKO_WITH_GUI
bool display_available() {
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
#endif
}

int run_window(int argc, char** argv, const Options& options) {
    // A report file that cannot be written is told now, as --run tells it,
    // not after the first START.
    if (!report_file_usable(options, std::cerr)) return kExitFail;
    // The image's file is opened now, as the other outputs are: a bad name
    // ends the program before the window, and a target is replaced only by
    // a whole image.
    file_rules::OutputFile grab_file;
    if (!options.grab.empty() && !grab_file.open(options.grab, file_rules::OutputFile::Mode::replaced)) {
        std::cerr << "pelko_tstr: image not saved: " << grab_file.error() << '\n';
        return kExitFail;
    }
    pelko_tstr_m::keep_off_absent_session_bus();
    QApplication app(argc, argv);
    // A signal writes a byte to this pipe; the event loop reads it once the
    // run in progress has ended (at its next register access) and quits.
    int signal_pipe[2] = {-1, -1};
#ifndef _WIN32
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) signal_pipe[0] = signal_pipe[1] = -1;
    std::unique_ptr<QSocketNotifier> signal_notifier;
    if (signal_pipe[0] >= 0) {
        signal_notifier = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
        QObject::connect(signal_notifier.get(), &QSocketNotifier::activated,
                         [] { QApplication::quit(); });
    }
#endif
    install_interrupt_handlers(signal_pipe[1]);
    start_modules([](const std::string& text, const std::string& caption) {
        pelko_tstr_m::CentredMessageBox box(QMessageBox::Warning, QString::fromLocal8Bit(caption),
                                            QString::fromLocal8Bit(text), QMessageBox::Ok);
        box.exec();
    });

    QApplication::setApplicationName(QString::fromLatin1(pelko_tstr_m::kApplicationTitle));
    int status = 0;
    bool recording_failed = false;  // outlives the window, whose last run may set it
    {
        TForm1 form;
        Form1 = &form;
        form.setSimulationNote(QString::fromStdString(simulation_note(options)));
        form.lpt_radio->setItemIndex(options.lpt - 1);
        form.speed_radio->setItemIndex(options.speed);
        if (options.ask_unit) form.askUnitBeforeStart(QString::fromLocal8Bit(options.report));
        // With --grab nobody answers a box: a START's report that could not
        // be written goes to standard error and fails the program.
        if (!options.grab.empty())
            form.recording_failure_hook = [&recording_failed](const QString& text) {
                std::cerr << "pelko_tstr: " << text.toLocal8Bit().constData() << '\n';
                recording_failed = true;
            };
        form.show();

        if (options.autostart || !options.grab.empty()) {
            QTimer::singleShot(200, &form, [&form, &options, &grab_file] {
                if (options.autostart) form.Button1->click();
                form.waitForRun();  // START runs on its own thread: grab what it ended with
                if (!options.grab.empty()) {
                    if (const std::string error = pelko_tstr_m::save_window_image(form, grab_file); !error.empty()) {
                        std::cerr << "pelko_tstr: image not saved: " << error << '\n';
                        QApplication::exit(kExitFail);
                        return;
                    }
                    QApplication::quit();
                }
            });
        }
        // A signal during start-up (its message box) has already been taken.
        if (!interrupt_exit_status()) status = app.exec();
        if (recording_failed && status == kExitPass) status = kExitFail;
        Form1 = nullptr;
    }
    stop_modules();
    return final_status(status);
}
#endif

#ifdef PELKO_WITH_WIN32_WINDOW
// The window that Ctrl+C in the console twin's console closes.
std::atomic<HWND> g_main_window{nullptr};

int run_window(const Options& options) {
    install_interrupt_handlers(-1, [] {
        if (const HWND window = g_main_window.load()) ::PostMessageA(window, WM_CLOSE, 0, 0);
    });
    start_modules([](const std::string& text, const std::string& caption) {
        pelko_tstr_m::show_message_box(nullptr, text, caption, MB_OK | MB_ICONWARNING);
    });

    int status = 0;
    {
        TForm1 form(true);
        Form1 = &form;
        form.setSimulationNote(simulation_note(options));
        form.set_item_index("lpt_radio", options.lpt - 1);
        form.set_item_index("speed_radio", options.speed);
        if (options.ask_unit) form.askUnitBeforeStart(options.report);
        form.show();
        g_main_window = form.handle();
        if (options.autostart || !options.grab.empty()) form.runScript(options.autostart, options.grab);
        // A signal during start-up (its message box) has already been taken.
        if (!interrupt_exit_status()) status = pelko_tstr_m::run_message_loop();
        g_main_window = nullptr;
        Form1 = nullptr;
    }
    stop_modules();
    return final_status(status);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(__linux__)
    // Before anything is parsed, named or opened: never a file with rights
    // that the user who started the program lacks.
    if (const std::string refusal = zeb_io::linux_port::limit_privilege(); !refusal.empty()) {
        std::cerr << "pelko_tstr: " << refusal << '\n';
        return kExitFail;
    }
#endif
    ignore_file_size_signal();
    guard_standard_streams();
#if defined(_WIN32) && defined(PELKO_WINDOW_SUBSYSTEM)
    set_error_outlet({windows_standard_error, show_error_box, windows_standard_output, show_text_box});
#endif
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        Options options;
        try {
            options = parse_command_line(arguments);
        } catch (const UsageError& e) {
            return tell_usage_error(e);
        }
#if defined(_WIN32)
        // The Start-menu entries are shared by all users: each one's PTEST.LOG
        // (and any relative file name given) goes to his own documents.
        if (options.in_documents) enter_documents_folder();
#endif
        if (options.help || options.version || options.probe || options.run || options.svf()) use_parent_console();
        if (options.help) return print_text(std::cout, help_text(), first_screen(help_text(), kBoxLines, kWholeHelpNote));
        if (options.version) return print_text(std::cout, version_text(), version_text());
        if (options.upload) {
            use_parent_console();
            return line_database::run_upload(options.upload_files, options.database, std::cout, std::cerr);
        }
#if defined(_WIN32)
        if (options.documents_folder) {
            use_parent_console();
            const std::string folder = user_documents_folder();
            if (folder.empty()) {
                std::cerr << "pelko_tstr: Windows names no documents folder for this user\n";
                return kExitFail;
            }
            return print_text(std::cout, folder + "\n", folder + "\n");
        }
#endif
        if (options.summary) {
            use_parent_console();
            std::string program = version_text();  // "pelko_tstr 0.1.0\n"
            program.pop_back();
            // Ctrl-C (SIGINT, SIGTERM, SIGHUP) ends the summary with the
            // signal's status, also where the shell started it with SIGINT
            // ignored (in the background); the page is then not written.
            install_interrupt_handlers();
            const int status = pelko_summary::run_summary(
                options.summary_files, options.summary_html, program, std::cout, std::cerr,
                [] { return zeb_io::interrupt_signal.load(std::memory_order_relaxed) != 0; },
                pelko_summary::SummaryOptions{options.summary_steps, options.summary_selection});
            // The summary has told a failed standard output: the exit check
            // must not tell it again.
            if (!std::cout) standard_output_failure_told();
            if (const int interrupted = interrupt_exit_status()) return interrupted;
            return status;
        }

        if (options.svf_check) {
            // Reads and checks the file only: no back-end is chosen, no port opened.
            use_parent_console();
            return run_svf_check(options, std::cout, std::cerr);
        }

        if (options.probe) {
            // Written whole at the end, so that a survey that does not reach
            // standard output is an error with its reason.
            std::ostringstream survey;
            const bool boxed = output_goes_to_box();
            int status = kExitPass;
            std::string messages;
            if (boxed) {
                HeldStreams held;
                status = run_probe(options, survey);
                messages = held.err();
            } else {
                status = run_probe(options, survey);
            }
            const int written = print_text(std::cout, survey.str(),
                                           outcome_text({shown_command(arguments), status, survey.str(), messages, true}),
                                           status != kExitPass);
            return written == kExitPass ? status : written;
        }

        bool headless = options.run || options.chain || options.svf() || !options.serve.empty();
#ifdef PELKO_WITH_GUI
        if (!headless && !display_available()) {
            std::cerr << "No display found: running one START without the window instead.\n"
                         "To get the window, start pelko_tstr from a desktop session, or under a\n"
                         "virtual display: xvfb-run -a pelko_tstr [OPTIONS]\n\n";
            headless = true;
        }
#elif !defined(PELKO_WITH_WIN32_WINDOW)
        if (!headless) {
            use_parent_console();
            std::cerr << "This build of pelko_tstr has no window: running one START without the window (--run).\n\n";
            headless = true;
        }
#endif
        if (headless) use_parent_console();
        pelko_tstr_m::port_numbers = options.port_numbers;
        try {
            zeb_io::select_backend(make_backend(options, !headless));
        } catch (const OutputFileError& e) {
            return tell_startup_failure(e.what());
        }
        configure_production(options);

#ifdef PELKO_WITH_GUI
        if (!headless) return run_window(argc, argv, options);
#elif defined(PELKO_WITH_WIN32_WINDOW)
        if (!headless) return run_window(options);
#endif
        return run_without_window(options, arguments);
    } catch (const std::exception& e) {
        return tell_startup_failure(e.what());
    }
}

// pelko_tstr: program start-up of the test station.
//
// Start order: the platform's modules (the toolkit), port access (opens the
// driver; its message appears before the window), the controller link, the
// timer and the window module; then the application title, Form1 and the
// event loop. At exit the shut-down steps run in reverse, port access last.
// With --run, or where there is no display, one START runs without a window.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "headless.h"
#include "loopback.h"
#include "options.h"
#include "probe.h"
#include "production.h"
#include "startup.h"

#ifdef PELKO_WITH_GUI
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "message_box.h"
#include "pelko_tstr_m.h"
#endif

namespace {

using namespace pelko_tstr;

void print_startup_advice(const std::string& text, const std::string& caption) {
    std::cerr << caption << ": " << text << '\n';
}

int run_without_window(const Options& options) {
    start_modules(print_startup_advice);
    const int status = run_headless(options, std::cout, std::cerr);
    stop_modules();
    return status;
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
    QApplication app(argc, argv);
    start_modules([](const std::string& text, const std::string& caption) {
        pelko_tstr_m::CentredMessageBox box(QMessageBox::Warning, QString::fromLocal8Bit(caption),
                                            QString::fromLocal8Bit(text), QMessageBox::Ok);
        box.exec();
    });

    QApplication::setApplicationName(QString::fromLatin1(pelko_tstr_m::kApplicationTitle));
    int status = 0;
    {
        TForm1 form;
        Form1 = &form;
        form.setSimulationNote(QString::fromStdString(simulation_note(options)));
        form.lpt_radio->setItemIndex(options.lpt - 1);
        form.speed_radio->setItemIndex(options.speed);
        form.show();

        if (options.autostart || !options.grab.empty()) {
            QTimer::singleShot(200, &form, [&form, &options] {
                if (options.autostart) form.Button1->click();
                form.waitForRun();  // START runs on its own thread: grab what it ended with
                if (!options.grab.empty()) {
                    if (!form.grab().save(QString::fromStdString(options.grab)))
                        std::cerr << "pelko_tstr: cannot save " << options.grab << '\n';
                    QApplication::quit();
                }
            });
        }
        status = app.exec();
        Form1 = nullptr;
    }
    stop_modules();
    return status;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    try {
        Options options;
        try {
            options = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
        } catch (const UsageError& e) {
            std::cerr << "pelko_tstr: " << e.what() << "\nTry 'pelko_tstr --help' for more information.\n";
            return kExitUsage;
        }
        if (options.help) {
            std::cout << help_text();
            return kExitPass;
        }
        if (options.version) {
            std::cout << version_text();
            return kExitPass;
        }

        if (options.probe) return run_probe(options, std::cout);

        bool headless = options.run;
#ifdef PELKO_WITH_GUI
        if (!headless && !display_available()) {
            std::cerr << "No display found: running one START without the window instead.\n"
                         "To get the window, start pelko_tstr from a desktop session, or under a\n"
                         "virtual display: xvfb-run -a pelko_tstr [OPTIONS]\n\n";
            headless = true;
        }
#else
        if (!headless) {
            std::cerr << "This build of pelko_tstr has no window: running one START without the window (--run).\n\n";
            headless = true;
        }
#endif
        pelko_tstr_m::port_numbers = options.port_numbers;
        try {
            zeb_io::select_backend(make_backend(options, !headless));
        } catch (const UsageError& e) {
            std::cerr << "pelko_tstr: " << e.what() << '\n';
            return kExitUsage;
        }
        configure_production(options);

#ifdef PELKO_WITH_GUI
        if (!headless) return run_window(argc, argv, options);
#endif
        return run_without_window(options);
    } catch (const std::exception& e) {
        std::cerr << "pelko_tstr: " << e.what() << '\n';
        return kExitFail;
    }
}

// Soak of the Qt window, offscreen: a few hundred START clicks with random
// faults on the simulated ports, and Log Results clicks between them (some
// before the first START, some twice in a row, some after the operator has
// changed a check box or typed into the transcript).
//
// The message boxes are the real modal boxes; a watcher closes each one as
// soon as it is up and records its caption and text. After every START the
// window is checked as in the headless soak (transcript shape, outcome, count
// fields, check boxes, messages, beep); after every Log Results the file
// PTEST.LOG must hold exactly what the window showed at the click.
//
// PELKO_WINDOW_SOAK_STARTS and PELKO_SOAK_SEED override the number of START
// clicks and the seed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fault_model.h"
#include "pelko_tstr_m.h"
#include "simulated_backend.h"
#include "soak_support.h"
#include "zeb_io.h"
#include "zuzadize.h"

#ifdef PELKO_SOAK_ASAN
// fontconfig, loaded by Qt's font database, keeps two small blocks that it
// never frees and that nothing points to at exit; they are no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace {

using namespace soak;

constexpr std::uint64_t kDefaultStarts = 400;
constexpr std::uint64_t kDefaultSeed = 0x5EED2026;

// The offscreen platform warns about every message box it cannot size by
// hints; those lines would bury the soak's own report.
QtMessageHandler previous_handler = nullptr;

void quiet_offscreen_warnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("propagateSizeHints"))) return;
    if (previous_handler) {
        previous_handler(type, context, text);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    }
}

QApplication& application() {
    static int argc = 1;
    static char name[] = "soak_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        previous_handler = qInstallMessageHandler(quiet_offscreen_warnings);
        return new QApplication(argc, argv);  // lives as long as the process
    }();
    return *app;
}

// Closes every modal box as soon as it is up, recording caption and text.
class BoxCloser {
public:
    BoxCloser() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { close_open_box(); });
        timer_.start();
    }

    std::vector<std::string> texts;
    std::vector<std::string> captions;

private:
    void close_open_box() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        auto* box = qobject_cast<QMessageBox*>(modal);
        texts.push_back(box ? box->text().toStdString() : "(not a message box)");
        captions.push_back(modal->windowTitle().toStdString());
        if (box && box->button(QMessageBox::Ok)) {
            box->button(QMessageBox::Ok)->click();
        } else {
            modal->close();
        }
    }

    QTimer timer_;
};

// The memo's lines as the operator sees them; an empty memo has none.
std::vector<std::string> memo_lines(const TForm1& form) {
    const std::string text = form.Memo1->toPlainText().toStdString();
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// What PTEST.LOG must hold for the window as it stands.
std::string expected_log(const TForm1& form) {
    std::string log;
    log += form.epp_checkbox->isChecked() ? "EPP Checked\r\n" : "EPP NOT Checked\r\n";
    log += form.connected_checkbox->isChecked() ? "PELKO detected\r\n" : "PELKO NOT detected\r\n";
    log += form.bios_checkbox->isChecked() ? "EPP Bios detected\r\n" : "EPP Bios NOT detected\r\n";
    log += "\r\n";
    for (const std::string& line : memo_lines(form)) log += line + "\r\n";
    return log;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WindowSoak : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_TRUE(dir_.isValid());
        old_dir_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
        zeb_io::reset();
        zuzadize::reset();
        pelko_tstr_m::reset();
    }
    void TearDown() override {
        QDir::setCurrent(old_dir_);
        zeb_io::reset();
        zuzadize::reset();
        pelko_tstr_m::reset();
    }

    QTemporaryDir dir_;
    QString old_dir_;
};

TEST_F(WindowSoak, StartAndLogResultsClicksKeepWindowAndLogConsistent) {
    const std::uint64_t starts = env_number("PELKO_WINDOW_SOAK_STARTS", kDefaultStarts);
    const std::uint64_t seed = env_number("PELKO_SOAK_SEED", kDefaultSeed);
    std::printf("window soak: %llu START clicks, seed %llu\n", static_cast<unsigned long long>(starts),
                static_cast<unsigned long long>(seed));

    auto owned = sim::make_empty_machine();
    sim::SimulatedBackend& machine = *owned;
    zeb_io::select_backend(std::move(owned));
    zeb_io::open_driver();

    TForm1 form;
    form.show();
    BoxCloser closer;
    Planner planner(seed);
    SessionModel model;

    std::uint64_t start_problems = 0, log_problems = 0, logs = 0, typed = 0;
    auto report = [&](std::uint64_t& counter, const std::string& text) {
        if (++counter <= 10) ADD_FAILURE() << text;
    };

    auto log_results = [&] {
        // Now and then the operator changes the window first.
        if (planner.chance(20)) QTest::mouseClick(form.bios_checkbox, Qt::LeftButton, {}, QPoint(6, 8));
        if (planner.chance(10)) form.Memo1->appendPlainText(QString("typed by hand %1").arg(++typed));
        if (planner.chance(5)) form.Memo1->clear();
        const std::string expected = expected_log(form);
        closer.texts.clear();
        closer.captions.clear();
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        ++logs;
        const std::string written = read_file("PTEST.LOG");
        if (written != expected)
            report(log_problems, "Log Results " + std::to_string(logs) + " wrote\n" + written + "\nwhere the window showed\n" +
                                     expected);
        if (closer.texts != std::vector<std::string>{"File PTEST.LOG has been created"} ||
            closer.captions != std::vector<std::string>{"Pelko_Tester"})
            report(log_problems, "Log Results " + std::to_string(logs) + " showed " +
                                     std::to_string(closer.texts.size()) + " boxes, not the one success message");
    };

    log_results();  // before any START
    for (std::uint64_t i = 0; i < starts; ++i) {
        const Plan plan = planner.next(model);
        place_device(machine, plan);
        QTest::mouseClick(form.lpt_radio->buttons()[static_cast<std::size_t>(plan.lpt_item)], Qt::LeftButton);
        QTest::mouseClick(form.speed_radio->buttons()[static_cast<std::size_t>(plan.speed_item)], Qt::LeftButton);
        ASSERT_EQ(form.lpt_item(), plan.lpt_item) << "the LPT click did not select the item";
        ASSERT_EQ(form.speed_item(), plan.speed_item) << "the speed click did not select the item";

        const Expectation expected = expect(plan, model);
        closer.texts.clear();
        closer.captions.clear();
        const int beeps_before = form.beeps();
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        form.waitForRun();

        WindowView view;
        view.lines = memo_lines(form);
        view.pass_text = form.pass_edit->text().toStdString();
        view.fail_text = form.fail_edit->text().toStdString();
        view.boxes[static_cast<int>(Box::epp)] = form.epp_checkbox->isChecked();
        view.boxes[static_cast<int>(Box::smc)] = form.smc_checkbox->isChecked();
        view.boxes[static_cast<int>(Box::connected)] = form.connected_checkbox->isChecked();
        view.boxes[static_cast<int>(Box::fennock)] = form.fennock_check->isChecked();
        view.boxes[static_cast<int>(Box::bios)] = form.bios_checkbox->isChecked();
        view.messages = closer.texts;
        view.beeps = form.beeps() - beeps_before;

        std::vector<std::string> problems = check_run(view, expected, model, true);
        for (const std::string& caption : closer.captions)
            if (caption != "Pelko_Tester") problems.push_back("a box captioned '" + caption + "'");
        if (!form.isVisible() || !form.isEnabled()) problems.push_back("the window is gone or disabled");
        if (!problems.empty()) {
            std::string text;
            for (const std::string& p : problems) text += "  " + p + "\n";
            report(start_problems, "START " + std::to_string(i + 1) + ", seed " + std::to_string(seed) + ": " +
                                       plan.describe() + "\n" + text + "  transcript:\n" + join_lines(view.lines));
        }

        // Log Results after about a third of the runs, now and then twice.
        if (planner.chance(35)) {
            log_results();
            if (planner.chance(15)) log_results();
        }
    }

    std::printf("window soak: %llu START clicks, %llu Log Results clicks, %llu + %llu with problems\n",
                static_cast<unsigned long long>(starts), static_cast<unsigned long long>(logs),
                static_cast<unsigned long long>(start_problems), static_cast<unsigned long long>(log_problems));
    EXPECT_EQ(start_problems, 0u);
    EXPECT_EQ(log_problems, 0u);
    EXPECT_GE(logs, starts / 4) << "too few Log Results clicks to call this a soak of them";
}

}  // namespace

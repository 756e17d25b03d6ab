// START in the Qt window, offscreen, at the pace of a real port (1000 ns per
// register access): the window stays alive while the test runs on its worker
// thread, and the register traffic of a run is byte for byte what the
// single-threaded window produced.
// Before Qt: the Linux back-end options use the name emit, a Qt macro.
#include "options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "interrupt.h"
#include "paced_backend.h"
#include "pelko_tstr_m.h"
#include "production.h"
#include "station_fixture.h"

namespace station_test {
namespace {

using ::testing::ElementsAreArray;

QApplication& application() {
    static int argc = 1;
    static char name[] = "window_run_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);  // lives as long as the process
    return *app;
}

// Folds every access into FNV-1a 64 over its line of a --trace file
// ("W 0378 BC\n"), so that a run's traffic can be compared with a trace
// recorded earlier without keeping millions of lines.
class FingerprintBackend final : public zeb_io::PortBackend {
public:
    explicit FingerprintBackend(std::unique_ptr<zeb_io::PortBackend> inner)
        : inner_(std::move(inner)) {}
    const char* name() const override { return inner_->name(); }
    bool simulated() const override { return inner_->simulated(); }
    std::string open() override { return inner_->open(); }
    void enable(std::uint16_t port) override { inner_->enable(port); }
    std::uint8_t read(std::uint16_t port) override {
        const std::uint8_t value = inner_->read(port);
        record('R', port, value);
        return value;
    }
    void write(std::uint16_t port, std::uint8_t value) override {
        record('W', port, value);
        inner_->write(port, value);
    }
    void close() override { inner_->close(); }

    std::uint64_t accesses = 0;
    std::uint64_t hash = 0xcbf29ce484222325u;

private:
    void record(char kind, std::uint16_t port, std::uint8_t value) {
        static const char hex[] = "0123456789ABCDEF";
        const char line[] = {kind,
                             ' ',
                             hex[(port >> 12) & 15],
                             hex[(port >> 8) & 15],
                             hex[(port >> 4) & 15],
                             hex[port & 15],
                             ' ',
                             hex[value >> 4],
                             hex[value & 15],
                             '\n'};
        for (char c : line) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3u;
        }
        ++accesses;
    }
    std::unique_ptr<zeb_io::PortBackend> inner_;
};

// Traffic of START runs on LPT 1, recorded with --trace from the window and
// the headless runner when both ran the test on the window's own thread.
struct RecordedRun {
    const char* scenario;
    int speed_item;
    std::uint32_t access_ns;
    std::uint64_t accesses;
    std::uint64_t hash;
};

class WindowRunTest : public StationTest {
protected:
    void SetUp() override {
        application();
        StationTest::SetUp();
        form = std::make_unique<TForm1>();
        form->message_hook = [this](const QString& text) {
            messages.push_back(text.toStdString());
        };
    }
    void TearDown() override {
        form.reset();
        StationTest::TearDown();
    }

    // The scenario's machine at `access_ns` per access, behind a fingerprint.
    FingerprintBackend& use_paced_scenario(const std::string& scenario, std::uint32_t access_ns) {
        std::unique_ptr<zeb_io::PortBackend> machine =
            sim::make_simulated_backend(sim::parse_scenario(scenario));
        if (access_ns) machine = std::make_unique<sim::PacedBackend>(std::move(machine), access_ns);
        auto fingerprint = std::make_unique<FingerprintBackend>(std::move(machine));
        FingerprintBackend& ref = *fingerprint;
        zeb_io::reset();
        zeb_io::select_backend(std::move(fingerprint));
        zeb_io::open_driver();
        return ref;
    }

    static bool busy_cursor() {
        const QCursor* cursor = QApplication::overrideCursor();
        return cursor && cursor->shape() == Qt::BusyCursor;
    }

    std::unique_ptr<TForm1> form;
    std::vector<std::string> messages;
};

// Counts paint events of one widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(WindowRunTest, TheWindowStaysAliveThroughATimeOutRunAtThePaceOfARealPort) {
    // The controller stops answering in the first timed scan: every remaining
    // byte of the scan waits out its status polls, 9 million accesses.
    FingerprintBackend& traffic = use_paced_scenario("timeout-timed:1", 1000);
    form->show();
    QApplication::processEvents();
    PaintCounter memo_paints;
    form->Memo1->viewport()->installEventFilter(&memo_paints);

    // Sampled by a timer of the window's thread while the run goes on.
    int ticks_during_run = 0, busy_ticks = 0, disabled_ticks = 0, ticks_showing_reset = 0;
    int paints_before_end = 0;
    QTimer sampler;
    sampler.setInterval(20);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!form->runInProgress()) return;
        ++ticks_during_run;
        busy_ticks += busy_cursor();
        disabled_ticks += !form->Button1->isEnabled() && !form->Button2->isEnabled();
        ticks_showing_reset += form->Memo1->toPlainText().contains("TAP RESET passed");
        paints_before_end = memo_paints.paints;
        // A click on START or Log Results meanwhile goes nowhere.
        if (ticks_during_run == 5) {
            QTest::mouseClick(form->Button1, Qt::LeftButton);
            QTest::mouseClick(form->Button2, Qt::LeftButton);
        }
    });
    sampler.start();

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_TRUE(form->runInProgress()) << "the click returned to the event loop at once";
    EXPECT_TRUE(busy_cursor());
    form->waitForRun();
    sampler.stop();

    // Dozens of timer events were served during the 9-second run, every one
    // of them with the run marked busy and both buttons disabled, and the
    // transcript was updated and painted while the run went on.
    EXPECT_GE(ticks_during_run, 10);
    EXPECT_EQ(busy_ticks, ticks_during_run);
    EXPECT_EQ(disabled_ticks, ticks_during_run);
    EXPECT_GT(ticks_showing_reset, 0);
    EXPECT_GT(paints_before_end, 0);

    // Afterwards: ready for the next click, and the run's outcome as before.
    EXPECT_FALSE(form->runInProgress());
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_THAT(form->transcript(), ElementsAreArray(join({head_lines(), {"Pelko TIME OUT"}})));
    EXPECT_EQ(form->pass_edit->text(), "--");
    EXPECT_EQ(form->beeps(), 1) << "one run: the clicks during it were ignored";
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(traffic.accesses, 9'035'035u);
    EXPECT_EQ(traffic.hash, 0xbe75f5146f888394u);
}

TEST_F(WindowRunTest, RegisterTrafficIsTheSameAsBeforeTheWorkerThread) {
    const RecordedRun runs[] = {
        {"healthy", 0, 1000, 400'125, 0xa4f32e6af39e8a1au},
        {"healthy", 4, 1000, 650'274, 0xf6d272f7ba835681u},
        // At full speed: 18 seconds at the pace of a real port.
        {"timeout-timed:1", 4, 0, 18'056'857, 0x713fd8c66d321ba5u},
    };
    form->show();
    for (const RecordedRun& run : runs) {
        SCOPED_TRACE(std::string(run.scenario) + ", speed item " + std::to_string(run.speed_item));
        zuzadize::reset();
        pelko_tstr_m::reset();
        FingerprintBackend& traffic = use_paced_scenario(run.scenario, run.access_ns);
        form->speed_radio->buttons()[static_cast<std::size_t>(run.speed_item)]->click();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        form->waitForRun();
        EXPECT_EQ(traffic.accesses, run.accesses);
        EXPECT_EQ(traffic.hash, run.hash);
    }
}

// Calls `hook` in one register access of the run, on the run's own thread,
// and counts the accesses that reached it.
class HookBackend final : public zeb_io::ForwardingBackend {
public:
    HookBackend(std::unique_ptr<zeb_io::PortBackend> inner, std::uint64_t at,
                std::function<void()> hook)
        : ForwardingBackend(std::move(inner)), at_(at), hook_(std::move(hook)) {}
    std::uint8_t read(std::uint16_t port) override {
        tick();
        return inner_->read(port);
    }
    void write(std::uint16_t port, std::uint8_t value) override {
        tick();
        inner_->write(port, value);
    }
    std::uint64_t accesses = 0;

private:
    void tick() {
        if (++accesses == at_) hook_();
    }
    std::uint64_t at_;
    std::function<void()> hook_;
};

TEST_F(WindowRunTest, ClosingTheWindowDuringARunEndsTheRunAtItsNextAccessAndThenTheWindow) {
    char pattern[] = "/tmp/pelko_wclose_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern, report = dir / "report.jsonl";
    pelko_tstr::configure_production(pelko_tstr::parse_command_line(
        {"--simulate=timeout-timed:1", "--report", report.string()}));

    // A controller lost in the first timed scan: 9 million accesses, 9 s at
    // the pace of a real port. The window is closed from its own thread,
    // as the window manager's close reaches it, at access 200000 of the scan.
    bool closed = true;
    auto hooked = std::make_unique<HookBackend>(
        std::make_unique<sim::PacedBackend>(
            sim::make_simulated_backend(sim::parse_scenario("timeout-timed:1")),
            1000),
        200'000, [this, &closed] {
            QMetaObject::invokeMethod(
                form.get(), [this, &closed] { closed = form->close(); },
                Qt::BlockingQueuedConnection);
        });
    HookBackend& traffic = *hooked;
    zeb_io::reset();
    zeb_io::select_backend(std::move(hooked));
    zeb_io::open_driver();
    form->show();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    form->waitForRun();

    EXPECT_FALSE(closed) << "the close waits for the run to end";
    EXPECT_EQ(traffic.accesses, 200'000u) << "no register access after the close";
    EXPECT_FALSE(form->isVisible()) << "closed once the run had ended";
    ASSERT_FALSE(form->transcript().empty());
    EXPECT_EQ(form->transcript().back(), "Run interrupted by the operator");
    EXPECT_NE(pelko_tstr_m::last_run.interrupted_by, 0);
    EXPECT_EQ(pelko_tstr::interrupt_exit_status(), 0) << "no signal: the program ends as usual";
    EXPECT_TRUE(messages.empty());

    std::ifstream in(report);
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    pelko_tstr::configure_production(pelko_tstr::Options{});
    std::filesystem::remove_all(dir);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["kind"], "interrupted");
    EXPECT_EQ(records[0]["stage"], "timed scan");
    EXPECT_EQ(records[0]["clean"], false);
}

TEST_F(WindowRunTest, TheTranscriptTakesNoInputDuringARunAndKeepsItsCaret) {
    use_paced_scenario("healthy", 1000);
    form->show();
    bool typed = false, read_only = false;
    int caret = -1;
    QTimer sampler;
    sampler.setInterval(20);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (typed || !form->runInProgress() ||
            !form->Memo1->toPlainText().contains("TAP RESET passed"))
            return;
        // The operator clicks into the transcript and types a note.
        form->Memo1->setFocus();
        read_only = form->Memo1->isReadOnly();
        caret = form->Memo1->textCursor().position();
        QTest::keyClicks(form->Memo1, "Unit 17");
        QTest::keyClick(form->Memo1, Qt::Key_Return);
        QTest::keyClick(form->Memo1, Qt::Key_Backspace);
        typed = true;
    });
    sampler.start();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    form->waitForRun();
    sampler.stop();

    ASSERT_TRUE(typed) << "the run ended before the sampler saw it";
    EXPECT_TRUE(read_only);
    EXPECT_THAT(
        form->transcript(),
        ElementsAreArray(join({head_lines(), scan_lines(5, 7), {"Loopback test complete"}})));
    EXPECT_EQ(form->Memo1->textCursor().position(), caret)
        << "the lines went in without moving the caret";

    // Editable again once the run has ended.
    EXPECT_FALSE(form->Memo1->isReadOnly());
    form->Memo1->moveCursor(QTextCursor::End);
    QTest::keyClicks(form->Memo1, " Unit 17");
    EXPECT_EQ(form->transcript().back(), "Loopback test complete Unit 17");
}

TEST_F(WindowRunTest, TheRadioGroupsAndTheCheckBoxesAreLockedUntilTheRunEnds) {
    use_paced_scenario("healthy", 1000);
    form->show();
    QWidget* const locked[] = {
        form->Button1,      form->Button2,      form->lpt_radio,          form->speed_radio,
        form->epp_checkbox, form->smc_checkbox, form->connected_checkbox, form->fennock_check,
        form->bios_checkbox};
    int ticks = 0, all_locked = 0;
    QTimer sampler;
    sampler.setInterval(20);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!form->runInProgress()) return;
        ++ticks;
        all_locked += std::none_of(std::begin(locked), std::end(locked),
                                   [](QWidget* w) { return w->isEnabled(); });
        if (ticks == 3) {
            // The operator changes port and speed, and a box or two.
            QTest::mouseClick(form->lpt_radio->buttons()[2], Qt::LeftButton);
            QTest::mouseClick(form->speed_radio->buttons()[7], Qt::LeftButton);
            QTest::mouseClick(form->fennock_check, Qt::LeftButton, {}, QPoint(6, 8));
            form->lpt_radio->buttons()[0]->setFocus();
            QTest::keyClick(form->lpt_radio->buttons()[0], Qt::Key_Down);
        }
    });
    sampler.start();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    form->waitForRun();
    sampler.stop();

    ASSERT_GE(ticks, 3);
    EXPECT_EQ(all_locked, ticks);
    // The window shows the choices the results came from.
    EXPECT_EQ(form->lpt_item(), 0);
    EXPECT_EQ(form->speed_item(), 0);
    EXPECT_FALSE(form->fennock_check->isChecked());
    EXPECT_EQ(form->pass_edit->text(), "5");
    for (QWidget* w : locked) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
}

// After a START the focus is where the Win32 window leaves it: on START when
// START was pressed (a click gives a push button the focus, Return keeps
// it), on the control the operator moved to meanwhile otherwise; the
// transcript is never left selected.
TEST_F(WindowRunTest, AfterAStartTheFocusIsBackOnStartAndNothingIsSelected) {
    struct Case {
        const char* name;
        std::function<void(TForm1&)> press;
    };
    const Case cases[] = {
        {"a click on START", [](TForm1& f) { QTest::mouseClick(f.Button1, Qt::LeftButton); }},
        {"a click on START from the transcript",
         [](TForm1& f) {
             f.Memo1->setFocus();
             QTest::mouseClick(f.Button1, Qt::LeftButton);
         }},
        {"Return on START",
         [](TForm1& f) {
             f.Button1->setFocus();
             QTest::keyClick(f.Button1, Qt::Key_Return);
         }},
        {"space on START",
         [](TForm1& f) {
             f.Button1->setFocus();
             QTest::keyClick(f.Button1, Qt::Key_Space);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TForm1>();
        form->message_hook = [this](const QString& text) { messages.push_back(text.toStdString()); };
        use_paced_scenario("healthy", 100);
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        c.press(*form);
        ASSERT_TRUE(form->runInProgress());
        form->waitForRun();
        QApplication::processEvents();

        EXPECT_EQ(form->pass_edit->text(), "5");
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "Button1");
        EXPECT_FALSE(form->Memo1->textCursor().hasSelection())
            << "selected: " << form->Memo1->textCursor().selectedText().size() << " characters";
        EXPECT_FALSE(form->pass_edit->hasSelectedText());
        EXPECT_FALSE(form->fail_edit->hasSelectedText());
    }

    // The operator moves on during the run: the focus stays where they put it.
    form = std::make_unique<TForm1>();
    form->message_hook = [this](const QString& text) { messages.push_back(text.toStdString()); };
    use_paced_scenario("healthy", 1000);
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_TRUE(form->runInProgress());
    form->Memo1->setFocus(Qt::MouseFocusReason);
    form->waitForRun();
    EXPECT_EQ(QApplication::focusWidget(), form->Memo1);
    EXPECT_FALSE(form->Memo1->textCursor().hasSelection());
}

TEST_F(WindowRunTest, DestroyingTheWindowDuringARunWaitsForTheRunToEnd) {
    use_paced_scenario("healthy", 1000);
    form->show();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_TRUE(form->runInProgress());
    form.reset();  // serves the run's calls until it has ended
    EXPECT_EQ(pelko_tstr_m::pass_count, 5);
    EXPECT_FALSE(zuzadize::state.loopback_mode);
}

}  // namespace
}  // namespace station_test

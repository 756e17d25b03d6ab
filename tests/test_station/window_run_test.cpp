// START in the Qt window, offscreen, at the pace of a real port (1000 ns per
// register access): the window stays alive while the test runs on its worker
// thread, and the register traffic of a run is byte for byte what the
// single-threaded window produced.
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
#include <QTimer>

#include <cstdint>
#include <memory>

#include "paced_backend.h"
#include "pelko_tstr_m.h"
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

TEST_F(WindowRunTest, ClosingTheWindowDuringARunClosesItWhenTheRunHasEnded) {
    use_paced_scenario("healthy", 1000);
    form->show();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_TRUE(form->runInProgress());
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    form->waitForRun();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->pass_edit->text(), "5") << "the run went to its end";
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

// The window's START with --report: the same report line as the headless
// run, and a failed write shown in a message box.
// Before Qt: the Linux back-end options use the name emit, a Qt macro.
#include "options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "output_file.h"
#include "pelko_tstr_m.h"
#include "production.h"
#include "record_room.h"
#include "slow_sender.h"
#include "station_fixture.h"
#include "window_rules.h"

namespace station_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The QApplication is built on the first call and shared by the tests after it. It keeps a
// reference to argc and uses argv for as long as it lives, so all three are static. It is never
// deleted, so no destructor runs at exit.
QApplication& application() {
    static int argc = 1;
    static char name[] = "window_report_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class WindowReportTest : public StationTest {
protected:
    void SetUp() override {
        application();
        StationTest::SetUp();
        char pattern[] = "/tmp/pelko_wreport_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        form = std::make_unique<TForm1>();
        form->message_hook = [this](const QString& text) { messages.push_back(text.toStdString()); };
    }
    void TearDown() override {
        form.reset();
        pelko_tstr::set_outbox_sender(nullptr);
        pelko_tstr::set_free_space_source(nullptr);
        pelko_tstr::configure_production(pelko_tstr::Options{});
        fs::remove_all(dir);
        StationTest::TearDown();
    }
    void configure(const std::vector<std::string>& args) {
        const pelko_tstr::Options options = pelko_tstr::parse_command_line(args);
        machine = &use_scenario(options.scenario);
        pelko_tstr::configure_production(options);
    }
    std::vector<nlohmann::json> records_in(const fs::path& file) const {
        std::ifstream in(file);
        std::vector<nlohmann::json> records;
        for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
        return records;
    }
    // Register accesses on LPT 1 so far.
    std::uint64_t accesses() const {
        const sim::ParallelPort& port = machine->port(sim::kLpt1Base);
        return port.reads() + port.writes();
    }
    void press_start() {
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        form->waitForRun();
    }

    sim::SimulatedBackend* machine = nullptr;
    fs::path dir;
    std::unique_ptr<TForm1> form;
    std::vector<std::string> messages;
};

TEST_F(WindowReportTest, EachStartAppendsTheReportLineOfWhatTheWindowShows) {
    const fs::path file = dir / "window.jsonl";
    configure({"--simulate=wrong-bytes:5:7", "--report", file.string()});
    form->show();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    form->waitForRun();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    form->waitForRun();

    std::ifstream in(file);
    std::vector<nlohmann::json> records;
    // One record per line; parse throws on a malformed line, which fails the test.
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["kind"], "wrong bytes");
    EXPECT_EQ(records[0]["pass"], "4");
    EXPECT_EQ(records[0]["fail"], "1");
    EXPECT_EQ(records[0]["simulated"], true);
    EXPECT_EQ(records[0]["scenario"], "wrong-bytes:5:7");
    EXPECT_EQ(records[0]["diagnosis"]["kind"], "scattered");
    EXPECT_EQ(records[1]["kind"], "clean");
    EXPECT_FALSE(records[1].contains("diagnosis"));
    // The form is read after the second START, so its transcript is compared with the second
    // record.
    EXPECT_EQ(records[1]["transcript"].get<std::vector<std::string>>(), form->transcript());
    EXPECT_TRUE(messages.empty());
}

// A line database that cannot be reached changes nothing of the START: the
// record is in the file, it waits in the outbox, and the transcript's last
// line says so; no box interrupts the operator.
TEST_F(WindowReportTest, RecordsWaitingForTheLineDatabaseAreToldInTheTranscript) {
    const fs::path file = dir / "window.jsonl";
    const std::string nowhere = "host=" + (dir / "no-server").string() + " dbname=line connect_timeout=2";
    configure({"--simulate", "--report", file.string(), "--database", nowhere});
    form->show();
    for (int start = 1; start <= 2; ++start) {
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        form->waitForRun();
        ASSERT_FALSE(form->transcript().empty());
        EXPECT_EQ(form->transcript().back(), std::to_string(start) + (start == 1 ? " record waits" : " records wait") +
                                                 " for the line database: cannot connect (No such file or directory)");
    }
    std::ifstream in(file), outbox(file.string() + ".outbox");
    std::vector<std::string> records, waiting;
    for (std::string line; std::getline(in, line);) records.push_back(line);
    for (std::string line; std::getline(outbox, line);) waiting.push_back(line);
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(waiting, records);
    // The record holds what the window showed before the notice.
    EXPECT_EQ(nlohmann::json::parse(records[1])["kind"], "clean");
    for (int turn = 0; turn < 20; ++turn) QApplication::processEvents();
    EXPECT_TRUE(messages.empty());
}

TEST_F(WindowReportTest, AFailedReportWriteIsShownOnlyOnceTheRunHasEnded) {
    // The file passes the check before the START and becomes a folder while
    // the START runs: a folder cannot take the line.
    const fs::path file = dir / "r.jsonl";
    const auto start_then_lose_the_file = [&] {
        fs::remove_all(file);
        std::ofstream{file};
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        ASSERT_TRUE(form->runInProgress());
        fs::remove(file);
        fs::create_directory(file);
        form->waitForRun();
    };
    configure({"--simulate", "--report", file.string()});
    form->show();
    // What the window showed when it told that the run had ended.
    std::size_t messages_at_end = 99;
    bool ready_at_end = false;
    QObject::connect(form.get(), &TForm1::runFinished, [&] {
        messages_at_end = messages.size();
        ready_at_end = form->Button1->isEnabled() && !form->runInProgress();
    });
    start_then_lose_the_file();
    EXPECT_EQ(messages_at_end, 0u) << "a box while the run was still in progress";
    EXPECT_TRUE(ready_at_end);
    for (int turn = 0; turn < 100 && messages.empty(); ++turn) QApplication::processEvents();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], HasSubstr("report not written: cannot open " + file_rules::shown_path(file.string())));
    EXPECT_EQ(form->pass_edit->text(), "5") << "the START itself ran";

    // Where no operator answers a box (--grab), the failure goes elsewhere.
    std::vector<std::string> elsewhere;
    form->recording_failure_hook = [&](const QString& text) {
        elsewhere.push_back(text.toStdString());
    };
    messages.clear();
    start_then_lose_the_file();
    for (int turn = 0; turn < 10; ++turn) QApplication::processEvents();
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(elsewhere.size(), 1u);
    EXPECT_THAT(elsewhere[0], HasSubstr("report not written"));
}

// After each START the window shows, under the transcript, the unit and the
// test step that the START's record names; nothing without a record file.
TEST_F(WindowReportTest, AfterEachStartTheWindowShowsTheUnitAndStepOfItsRecord) {
    const fs::path file = dir / "r.jsonl";
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* step;  // in the record; nullptr: no record
        const char* shown;
    } cases[] = {
        {"a record without a unit", {"--simulate", "--report", file.string()}, "self-check",
         "Recorded: no unit (self-check)"},
        {"--step", {"--simulate", "--report", file.string(), "--step", "audit"}, "audit",
         "Recorded: no unit (audit)"},
        {"a site's own step", {"--simulate", "--report", file.string(), "--step", "ESS-72h"}, "ESS-72h",
         "Recorded: no unit (ESS-72h)"},
        {"no record file", {"--simulate"}, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        configure(c.args);
        form = std::make_unique<TForm1>();
        form->message_hook = [this](const QString& text) { messages.push_back(text.toStdString()); };
        form->show();
        EXPECT_EQ(form->record_label->text(), "") << "before the first START";
        press_start();
        EXPECT_EQ(form->record_label->text().toStdString(), c.shown);
        const std::vector<nlohmann::json> records = records_in(file);
        ASSERT_EQ(records.size(), c.step ? 1u : 0u);
        if (c.step) {
            EXPECT_EQ(records[0]["step"], c.step);
            EXPECT_TRUE(records[0]["unit"].is_null());
        }
    }
    EXPECT_TRUE(messages.empty());
}

// A START whose record cannot be kept does not run: a box with the reason,
// no register access, no record, the note says so; once the cause is gone,
// START runs again.
TEST_F(WindowReportTest, AStartWhoseRecordCannotBeKeptDoesNotRunAndTheBoxSaysWhy) {
    const fs::path file = dir / "r.jsonl";
    const std::string shown = file_rules::shown_path(file.string());
    const struct {
        const char* name;
        std::function<void()> fault, repair;
        std::string said;
    } cases[] = {
        {"a full file system",
         [] {
             pelko_tstr::set_free_space_source(
                 [](const std::string&) { return pelko_tstr::FreeSpace{true, 3 * 1024, {}}; });
         },
         [] { pelko_tstr::set_free_space_source(nullptr); },
         "no room for a record on the file system of " + shown + " (3 KB free, 68 KB needed)"},
        {"the record file replaced by a folder",
         [&] {
             fs::rename(file, dir / "kept.jsonl");
             fs::create_directory(file);
         },
         [&] {
             fs::remove(file);
             fs::rename(dir / "kept.jsonl", file);
         },
         "cannot open " + shown + ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        messages.clear();
        configure({"--simulate", "--report", file.string()});
        press_start();
        ASSERT_EQ(records_in(file).size(), 1u);
        const std::uint64_t before = accesses();
        const int beeps = form->beeps();
        form->pass_edit->setText("kept");

        c.fault();
        press_start();
        c.repair();
        EXPECT_THAT(messages, ElementsAre("START not run: its record cannot be kept: " + c.said));
        EXPECT_EQ(accesses(), before) << "the refused START touched the port";
        EXPECT_EQ(form->beeps(), beeps);
        EXPECT_EQ(form->pass_edit->text(), "kept") << "the window shows the last START that ran";
        EXPECT_EQ(form->record_label->text(), pelko_tstr_m::window_rules::kNotRunNote);
        EXPECT_TRUE(form->Button1->isEnabled());
        EXPECT_EQ(records_in(file).size(), 1u);

        press_start();
        EXPECT_GT(accesses(), before);
        EXPECT_EQ(records_in(file).size(), 2u);
        EXPECT_EQ(form->record_label->text(), "Recorded: no unit (self-check)");
        EXPECT_EQ(messages.size(), 1u);
    }
}

// The record is written and the window ready again while the outbox is
// still being sent: the event loop runs meanwhile, a second START neither
// waits for the send nor starts another beside it, and the notice of the
// send after it is the transcript's last line.
TEST_F(WindowReportTest, SendingTheOutboxDoesNotHoldTheWindow) {
    const fs::path file = dir / "window.jsonl";
    configure({"--simulate", "--report", file.string(), "--database", "host=db1 dbname=line"});
    SlowSender slow(std::chrono::seconds(20));
    pelko_tstr::set_outbox_sender(slow.sender());
    form->show();
    QSignalSpy finished(form.get(), &TForm1::runFinished);

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(records_in(file).size(), 1u);
    EXPECT_TRUE(form->sendInProgress());
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_THAT(form->record_label->text().toStdString(), HasSubstr("Recorded"));
    bool fired_while_sending = false;
    QTimer::singleShot(10, form.get(), [&] { fired_while_sending = slow.in_flight == 1; });
    QTest::qWait(100);
    EXPECT_TRUE(fired_while_sending);

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(records_in(file).size(), 2u);
    EXPECT_EQ(slow.calls, 0);  // the first send still holds
    ASSERT_FALSE(form->transcript().empty());
    EXPECT_THAT(form->transcript().back(), Not(HasSubstr("line database")));

    slow.release = true;
    form->waitForRun();
    EXPECT_FALSE(form->sendInProgress());
    EXPECT_EQ(slow.calls, 2);
    EXPECT_EQ(slow.most_at_once, 1);
    ASSERT_FALSE(form->transcript().empty());
    EXPECT_EQ(form->transcript().back(), "2 records wait for the line database: no answer");
    EXPECT_TRUE(messages.empty());
}

// Closing the window, and the program's end with it, while a send holds:
// the window waits for the send, its notice goes nowhere, and the record
// stays in the outbox.
TEST_F(WindowReportTest, ClosingTheWindowWhileASendHoldsWaitsForIt) {
    const fs::path file = dir / "window.jsonl";
    configure({"--simulate", "--report", file.string(), "--database", "host=db1 dbname=line"});
    SlowSender slow(std::chrono::seconds(2));
    pelko_tstr::set_outbox_sender(slow.sender());
    form->show();
    QSignalSpy finished(form.get(), &TForm1::runFinished);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_TRUE(form->sendInProgress());

    form->close();
    form.reset();
    EXPECT_EQ(slow.calls, 1);
    EXPECT_EQ(slow.in_flight, 0);
    for (int turn = 0; turn < 20; ++turn) QApplication::processEvents();  // the notice's event went with the window
    std::ifstream outbox(file.string() + ".outbox");
    std::vector<std::string> waiting;
    for (std::string line; std::getline(outbox, line);) waiting.push_back(line);
    EXPECT_EQ(waiting.size(), 1u);
    EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace station_test

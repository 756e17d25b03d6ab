// The window's START with --report: the same report line as the headless
// run, and a failed write shown in a message box.
// Before Qt: the Linux back-end options use the name emit, a Qt macro.
#include "options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "output_file.h"
#include "pelko_tstr_m.h"
#include "production.h"
#include "station_fixture.h"

namespace station_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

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
        pelko_tstr::configure_production(pelko_tstr::Options{});
        fs::remove_all(dir);
        StationTest::TearDown();
    }
    void configure(const std::vector<std::string>& args) {
        const pelko_tstr::Options options = pelko_tstr::parse_command_line(args);
        use_scenario(options.scenario);
        pelko_tstr::configure_production(options);
    }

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
    EXPECT_EQ(records[1]["transcript"].get<std::vector<std::string>>(), form->transcript());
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

}  // namespace
}  // namespace station_test

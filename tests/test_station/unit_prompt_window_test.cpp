// The Qt window's unit prompt (--ask-unit), by keyboard alone: the box as the
// form describes it, a typed or scanned serial ending in Enter starting one
// START for that unit, Escape or an empty answer starting nothing, a refused
// answer kept for correction, and the records naming each START's unit.
// Before Qt: the Linux back-end options use the name emit, a Qt macro.
#include "options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "form.h"
#include "pelko_tstr_m.h"
#include "production.h"
#include "record_room.h"
#include "station_fixture.h"
#include "unit_prompt.h"

namespace station_test {
namespace {

namespace fs = std::filesystem;
namespace prompt_form = pelko_tstr_m::form::unit_prompt;
using ::testing::HasSubstr;
using ::testing::StartsWith;

QApplication& application() {
    // One application per process; the window report suite shares this one.
    if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance())) return *running;
    static int argc = 1;
    static char name[] = "unit_prompt_window_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class UnitPromptTest : public StationTest {
protected:
    void SetUp() override {
        application();
        StationTest::SetUp();
        char pattern[] = "/tmp/pelko_prompt_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        records = dir / "records.jsonl";
        const pelko_tstr::Options options =
            pelko_tstr::parse_command_line({"--simulate", "--ask-unit", "--report", records.string()});
        use_scenario(options.scenario);
        pelko_tstr::configure_production(options);
        form = std::make_unique<TForm1>();
        form->message_hook = [this](const QString& text) { messages.push_back(text.toStdString()); };
        form->askUnitBeforeStart(QString::fromStdString(records.string()));
        form->show();
        form->Button1->setFocus();
    }
    void TearDown() override {
        form.reset();
        pelko_tstr::set_free_space_source(nullptr);
        pelko_tstr::configure_production(pelko_tstr::Options{});
        fs::remove_all(dir);
        StationTest::TearDown();
    }
    // START by keyboard: Return on the focused START button.
    pelko_tstr_m::UnitPrompt* press_start() {
        QTest::keyClick(form->Button1, Qt::Key_Return);
        return form->unitPrompt();
    }
    // Lets the prompt's answer reach the window and a START that it began end.
    void settle() {
        for (int turn = 0; turn < 20; ++turn) QApplication::processEvents();
        form->waitForRun();
    }
    std::vector<nlohmann::json> records_written() const {
        std::vector<nlohmann::json> r;
        std::ifstream in(records);
        for (std::string line; std::getline(in, line);) r.push_back(nlohmann::json::parse(line));
        return r;
    }

    // Characters as a keyboard layout gives them, also those without a key
    // code of their own.
    static void type(QWidget* target, const QString& text) {
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(target, &press);
            QApplication::sendEvent(target, &release);
        }
    }

    fs::path dir, records;
    std::unique_ptr<TForm1> form;
    std::vector<std::string> messages;
};

TEST_F(UnitPromptTest, TheBoxIsLaidOutAsTheFormDescribesItInTheFormsFace) {
    pelko_tstr_m::UnitPrompt* prompt = press_start();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isModal());
    EXPECT_EQ(prompt->windowTitle(), QString::fromLatin1(pelko_tstr_m::kApplicationTitle));
    EXPECT_EQ(prompt->size(), QSize(prompt_form::kClientWidth, prompt_form::kClientHeight));
    EXPECT_EQ(prompt->font().pixelSize(), pelko_tstr_m::kFontPixels);
    for (const pelko_tstr_m::form::Control& c : prompt_form::kControls) {
        SCOPED_TRACE(c.name);
        const QWidget* w = prompt->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), QRect(c.left, c.top, c.width, c.height));
        if (auto* label = qobject_cast<const QLabel*>(w); label && *c.caption) {
            EXPECT_EQ(label->text(), QString::fromLatin1(c.caption));
        }
        if (auto* button = qobject_cast<const QPushButton*>(w)) {
            EXPECT_EQ(button->text(), QString::fromLatin1(c.caption));
        }
    }
    ASSERT_TRUE(QTest::qWaitForWindowActive(prompt));
    EXPECT_EQ(QApplication::focusWidget(), prompt->unit_edit) << "the serial is typed at once";
    // The note says where the records go.
    EXPECT_THAT(prompt->note_label->text().toStdString(), StartsWith(prompt_form::kRecordsNote));
    EXPECT_EQ(prompt->note_label->toolTip().toStdString(), records.string());
    EXPECT_FALSE(form->runInProgress()) << "nothing starts before the answer";
}

// Each answer as the keyboard gives it: what it started and what the records say.
TEST_F(UnitPromptTest, TheAnswerDecidesWhetherAndForWhichUnitTheStartRuns) {
    const struct {
        const char* name;
        QString typed;
        Qt::Key end;
        bool starts;
        const char* unit;
    } cases[] = {
        {"typed, Return", "PK-0001", Qt::Key_Return, true, "PK-0001"},
        {"keypad Enter", "PK-0002", Qt::Key_Enter, true, "PK-0002"},
        {"Escape", "PK-0003", Qt::Key_Escape, false, nullptr},
        {"empty, Return", "", Qt::Key_Return, false, nullptr},
        {"longest serial", QString(64, QLatin1Char('9')), Qt::Key_Return, true, nullptr},
    };
    std::size_t expected_records = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pelko_tstr_m::UnitPrompt* prompt = press_start();
        ASSERT_NE(prompt, nullptr);
        QTest::keyClicks(prompt->unit_edit, c.typed);
        QTest::keyClick(prompt->unit_edit, c.end);
        settle();
        EXPECT_EQ(form->unitPrompt(), nullptr) << "the box has closed";
        const std::vector<nlohmann::json> r = records_written();
        if (c.starts) ++expected_records;
        ASSERT_EQ(r.size(), expected_records);
        if (c.starts) {
            EXPECT_EQ(r.back()["unit"], c.unit ? std::string(c.unit) : c.typed.toStdString());
        }
        EXPECT_FALSE(form->runInProgress());
    }
    EXPECT_EQ(form->beeps(), 3) << "one START for each accepted answer";
    EXPECT_TRUE(messages.empty());
}

// A scanner types faster than anyone and often sends more than one line end:
// nothing of the serial is lost and the START runs once.
TEST_F(UnitPromptTest, AScannersBurstLosesNoKeyAndStartsOnce) {
    const QString serial = QStringLiteral("PKT-2026-12-15-000042/A");
    pelko_tstr_m::UnitPrompt* prompt = press_start();
    ASSERT_NE(prompt, nullptr);
    // Every key posted at once, before any is served, as a scanner's burst
    // arrives, ending in Return.
    QWidget* edit = prompt->unit_edit;
    for (const QChar ch : serial) {
        QApplication::postEvent(edit, new QKeyEvent(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch)));
        QApplication::postEvent(edit, new QKeyEvent(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch)));
    }
    QApplication::postEvent(edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
    QApplication::postEvent(edit, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
    for (int turn = 0; turn < 20; ++turn) QApplication::processEvents();
    // The scanner's second line end (CR LF) reaches whatever has the focus now.
    if (QWidget* focus = QApplication::focusWidget()) QTest::keyClick(focus, Qt::Key_Return);
    form->waitForRun();
    if (pelko_tstr_m::UnitPrompt* again = form->unitPrompt()) QTest::keyClick(again->unit_edit, Qt::Key_Escape);
    settle();
    const std::vector<nlohmann::json> r = records_written();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["unit"], serial.toStdString());
    EXPECT_EQ(form->beeps(), 1);
    EXPECT_EQ(form->unitPrompt(), nullptr);
}

// An answer that is no serial keeps the box open with the reason; the next
// scan replaces the selected text.
TEST_F(UnitPromptTest, ARefusedAnswerStaysSelectedWithItsReason) {
    const struct {
        const char* name;
        QString typed;
        const char* reason;
    } refused[] = {
        {"too long", QString(65, QLatin1Char('7')), "65 characters long"},
        {"not ASCII", QStringLiteral("PK-\u00e90"), "not printable ASCII"},
        {"space at the end", QStringLiteral("PK-1 "), "begins or ends with a space"},
    };
    pelko_tstr_m::UnitPrompt* prompt = press_start();
    ASSERT_NE(prompt, nullptr);
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        prompt->unit_edit->clear();
        type(prompt->unit_edit, c.typed);
        QTest::keyClick(prompt->unit_edit, Qt::Key_Return);
        settle();
        ASSERT_EQ(form->unitPrompt(), prompt) << "the box stays";
        EXPECT_THAT(prompt->note_label->text().toStdString(), HasSubstr(c.reason));
        EXPECT_EQ(prompt->unit_edit->selectedText(), prompt->unit_edit->text());
        EXPECT_FALSE(form->runInProgress());
    }
    QTest::keyClicks(prompt->unit_edit, QStringLiteral("PK-7"));  // replaces the selection
    QTest::keyClick(prompt->unit_edit, Qt::Key_Return);
    settle();
    const std::vector<nlohmann::json> r = records_written();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["unit"], "PK-7");
}

// After the START the window shows the serial as it was entered and the
// step its record names; a serial too long for the label loses its middle
// there, and the whole note is the label's tool tip.
TEST_F(UnitPromptTest, TheWindowShowsTheSerialEnteredAndTheStepItsRecordNamed) {
    const struct {
        const char* name;
        QString typed;
        const char* shown;  // nullptr: cut, checked below
    } cases[] = {
        {"a serial", "PK-0001", "Recorded: PK-0001 (test)"},
        {"a scanned serial with a slash", "PKT-2026-12-15-000042/A", "Recorded: PKT-2026-12-15-000042/A (test)"},
        {"the longest serial", QStringLiteral("A") + QString(62, QLatin1Char('9')) + QStringLiteral("Z"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pelko_tstr_m::UnitPrompt* prompt = press_start();
        ASSERT_NE(prompt, nullptr);
        QTest::keyClicks(prompt->unit_edit, c.typed);
        QTest::keyClick(prompt->unit_edit, Qt::Key_Return);
        settle();
        const std::vector<nlohmann::json> r = records_written();
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.back()["unit"], c.typed.toStdString());
        EXPECT_EQ(r.back()["step"], "test");
        const QLabel* label = form->record_label;
        const std::string whole = "Recorded: " + c.typed.toStdString() + " (test)";
        if (c.shown) {
            EXPECT_EQ(label->text().toStdString(), c.shown);
            EXPECT_EQ(label->toolTip(), "");
        } else {
            const std::string text = label->text().toStdString();
            EXPECT_THAT(text, StartsWith("Recorded: A99"));
            EXPECT_THAT(text, ::testing::EndsWith("99Z (test)"));
            EXPECT_THAT(text, HasSubstr("..."));
            EXPECT_LT(text.size(), whole.size());
            EXPECT_EQ(label->toolTip().toStdString(), whole);
        }
        // Within the form: the note fits its label, which keeps the form's place.
        EXPECT_LE(label->sizeHint().width(), label->width());
        EXPECT_EQ(label->geometry(), QRect(24, 461, 236, 13));
    }
    EXPECT_TRUE(messages.empty());
}

// A START refused after the serial was entered runs nothing and records
// nothing; the next press asks for the serial again.
TEST_F(UnitPromptTest, AStartRefusedForItsRecordAsksForTheSerialAgain) {
    pelko_tstr::set_free_space_source([](const std::string&) { return pelko_tstr::FreeSpace{true, 0, {}}; });
    pelko_tstr_m::UnitPrompt* prompt = press_start();
    ASSERT_NE(prompt, nullptr);
    QTest::keyClicks(prompt->unit_edit, QStringLiteral("PK-0009"));
    QTest::keyClick(prompt->unit_edit, Qt::Key_Return);
    settle();
    pelko_tstr::set_free_space_source(nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], StartsWith("START not run: its record cannot be kept: no room for a record"));
    EXPECT_EQ(form->beeps(), 0);
    EXPECT_TRUE(records_written().empty());
    EXPECT_NE(press_start(), nullptr) << "the prompt again";
    QTest::keyClick(form->unitPrompt()->unit_edit, Qt::Key_Escape);
    settle();
}

}  // namespace
}  // namespace station_test

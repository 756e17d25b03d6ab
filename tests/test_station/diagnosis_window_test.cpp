// The window's share of the failure analysis: after START, the fail field
// and the transcript carry the diagnosis as their tool tip; the transcript
// itself stays as the procedure wrote it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QToolTip>

#include "pelko_tstr_m.h"
#include "station_fixture.h"
#include "window_rules.h"

namespace station_test {
namespace {

using ::testing::HasSubstr;

QApplication& application() {
    static int argc = 1;
    static char name[] = "diagnosis_window_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class DiagnosisWindow : public StationTest {
protected:
    void SetUp() override {
        application();
        StationTest::SetUp();
        form = std::make_unique<TForm1>();
        form->message_hook = [](const QString&) {};
    }
    void TearDown() override {
        form.reset();
        StationTest::TearDown();
    }
    std::unique_ptr<TForm1> form;
};

TEST_F(DiagnosisWindow, ToolTipsNameTheFaultAndClearAfterACleanRun) {
    use_scenario("status-line:4:1");
    form->Button1->click();
    form->waitForRun();
    const QString tip = form->fail_edit->toolTip();
    EXPECT_THAT(tip.toStdString(), HasSubstr("status line 4 (Select, pin 13) stuck at 1"));
    EXPECT_EQ(form->Memo1->toolTip(), tip);
    EXPECT_EQ(tip.count('\n'), 1);  // two lines
    EXPECT_THAT(form->Memo1->toPlainText().toStdString(), ::testing::Not(HasSubstr("status line")));

    // A later clean run, here on a healthy controller, clears the tips.
    use_scenario("healthy");
    form->Button1->click();
    form->waitForRun();
    EXPECT_EQ(form->fail_edit->text(), "0");
    EXPECT_TRUE(form->fail_edit->toolTip().isEmpty());
    EXPECT_TRUE(form->Memo1->toolTip().isEmpty());
}

TEST_F(DiagnosisWindow, ATimeOutIsPlacedInItsScan) {
    use_scenario("timeout-untimed:4");
    form->Button1->click();
    form->waitForRun();
    EXPECT_THAT(form->fail_edit->toolTip().toStdString(), HasSubstr("Time-out in the untimed scan of iteration 4"));
}

TEST_F(DiagnosisWindow, AStartThatLooksCleanButIsNotIsMarkedUntilACleanOne) {
    const QColor mark = QColor::fromRgb(pelko_tstr_m::window_rules::kFindingsColour);
    const QColor plain = form->fail_edit->palette().color(QPalette::Text);
    ASSERT_NE(plain, mark);

    // Counts and transcript of a clean run; the last untimed scan timed out.
    use_scenario("timeout-untimed:5");
    form->Button1->click();
    form->waitForRun();
    EXPECT_EQ(form->pass_edit->text(), "5");
    EXPECT_EQ(form->fail_edit->text(), "0");
    EXPECT_EQ(form->transcript().back(), "Loopback test complete");
    EXPECT_EQ(form->fail_edit->palette().color(QPalette::Text), mark);
    EXPECT_TRUE(form->fail_edit->font().bold());
    EXPECT_THAT(form->fail_edit->toolTip().toStdString(),
                HasSubstr("Time-out in the untimed scan of iteration 5"));

    // The next START shows that time-out, and says whose it is.
    form->Button1->click();
    form->waitForRun();
    EXPECT_EQ(form->fail_edit->palette().color(QPalette::Text), mark);
    EXPECT_THAT(form->fail_edit->toolTip().toStdString(),
                HasSubstr("previous START's last scan, shown now"));

    // A clean START takes the mark away; the transcript and the layout never changed.
    form->Button1->click();
    form->waitForRun();
    EXPECT_TRUE(form->fail_edit->toolTip().isEmpty());
    EXPECT_EQ(form->fail_edit->palette().color(QPalette::Text), plain);
    EXPECT_FALSE(form->fail_edit->font().bold());
    EXPECT_EQ(form->fail_edit->geometry(), QRect(160, 84, 53, 21));
    EXPECT_EQ(form->transcript().back(), "Loopback test complete");
}

TEST_F(DiagnosisWindow, TheAnalysisShowsAtOnceWhereThePointerRests) {
    use_scenario("status-line:4:1");
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->Button1->click();
    form->waitForRun();
    const QString tip = form->fail_edit->toolTip();
    ASSERT_FALSE(tip.isEmpty());
    for (QWidget* under : {static_cast<QWidget*>(form->fail_edit), form->Memo1->viewport()}) {
        SCOPED_TRACE(under->objectName().toStdString());
        EXPECT_EQ(under->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, under), 0);
        QToolTip::hideText();
        QApplication::processEvents();
        QTest::mouseMove(under, under->rect().center());
        // One turn of the event loop, no waiting.
        QApplication::processEvents();
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), tip);
    }
    QToolTip::hideText();
}

}  // namespace
}  // namespace station_test

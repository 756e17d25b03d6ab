// The Qt window offscreen: its controls as the form defines them, and START,
// Log Results and the message boxes through real clicks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "message_box.h"
#include "pelko_tstr_m.h"
#include "station_fixture.h"
#include "window_scenarios.h"

namespace station_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

QApplication& application() {
    static int argc = 1;
    static char name[] = "window_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);  // lives as long as the process
    return *app;
}

class WindowTest : public StationTest {
protected:
    void SetUp() override {
        application();
        StationTest::SetUp();
        form = std::make_unique<TForm1>();
        form->message_hook = [this](const QString& text) { messages.push_back(text.toStdString()); };
    }
    void TearDown() override {
        form.reset();
        StationTest::TearDown();
    }
    template <typename T>
    T* control(const char* name) {
        T* widget = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    std::vector<std::string> memo_lines() const { return form->transcript(); }

    std::unique_ptr<TForm1> form;
    std::vector<std::string> messages;
};

// --- The form ------------------------------------------------------------------

struct ControlRow {
    const char* name;
    const char* qt_class;
    const char* caption;
    int left, top, width, height;
};

const ControlRow kControls[] = {
    {"Label1", "QLabel", "Pass:", 124, 56, 26, 13},
    {"Label2", "QLabel", "Fail:", 128, 88, 19, 13},
    {"Button1", "QPushButton", "START", 136, 12, 75, 25},
    {"lpt_radio", "QGroupBox", "LPT", 44, 12, 49, 89},
    {"pass_edit", "QLineEdit", "", 160, 52, 53, 21},
    {"fail_edit", "QLineEdit", "", 160, 84, 53, 21},
    {"speed_radio", "QGroupBox", "Speed", 24, 112, 89, 97},
    {"epp_checkbox", "QCheckBox", "EPP enabled", 144, 148, 89, 17},
    {"smc_checkbox", "QCheckBox", "SMC modified", 144, 232, 97, 17},
    {"connected_checkbox", "QCheckBox", "Pelko Detected", 144, 120, 97, 17},
    {"fennock_check", "QCheckBox", "Fennock Detected", 144, 204, 105, 17},
    {"Memo1", "QPlainTextEdit", "", 24, 272, 217, 185},
    {"bios_checkbox", "QCheckBox", "EPP Bios", 144, 176, 97, 17},
    {"Button2", "QPushButton", "Log Results", 32, 224, 75, 25},
    {"record_label", "QLabel", "", 24, 461, 236, 13},
};

QString caption_of(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
    return {};
}

TEST_F(WindowTest, EveryControlHasItsNameKindCaptionPlaceAndSize) {
    for (const ControlRow& c : kControls) {
        SCOPED_TRACE(c.name);
        QWidget* w = control<QWidget>(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(c.qt_class));
        EXPECT_EQ(w->parentWidget(), form.get());
        EXPECT_EQ(caption_of(w).toStdString(), c.caption);
        EXPECT_EQ(w->pos(), QPoint(c.left, c.top));
        if (w->inherits("QLabel") || w->inherits("QCheckBox")) {
            // Captions wider in the installed face than in the original one
            // widen their control to the right, just enough and no more.
            EXPECT_EQ(w->height(), c.height);
            EXPECT_GE(w->width(), c.width);
            if (w->width() > c.width) {
                EXPECT_EQ(w->width(), w->sizeHint().width());
            }
            EXPECT_LE(w->geometry().right(), pelko_tstr_m::kClientWidth - 1);
        } else {
            EXPECT_EQ(w->size(), QSize(c.width, c.height));
        }
    }
}

TEST_F(WindowTest, NoTwoControlsOverlap) {
    for (const ControlRow& a : kControls) {
        for (const ControlRow& b : kControls) {
            if (&a >= &b) continue;
            QWidget* wa = control<QWidget>(a.name);
            QWidget* wb = control<QWidget>(b.name);
            EXPECT_FALSE(wa->geometry().intersects(wb->geometry())) << a.name << " and " << b.name;
        }
    }
}

TEST_F(WindowTest, ThePublishedFieldsAreTheNamedControls) {
    EXPECT_EQ(form->Button1->objectName(), "Button1");
    EXPECT_EQ(form->lpt_radio->objectName(), "lpt_radio");
    EXPECT_EQ(form->Memo1->objectName(), "Memo1");
    EXPECT_EQ(form->fennock_check->objectName(), "fennock_check");
    EXPECT_EQ(form->objectName(), "Form1");
}

TEST_F(WindowTest, SettingsAndStateAtStart) {
    EXPECT_TRUE(form->pass_edit->isReadOnly());
    EXPECT_TRUE(form->fail_edit->isReadOnly());
    EXPECT_FALSE(form->Memo1->isReadOnly());
    EXPECT_EQ(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(form->transcript().empty());
    for (QCheckBox* box : {form->epp_checkbox, form->smc_checkbox, form->connected_checkbox, form->fennock_check,
                           form->bios_checkbox}) {
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
        EXPECT_TRUE(box->isEnabled());
    }
    EXPECT_EQ(form->lpt_item(), 0);
    EXPECT_EQ(form->speed_item(), 0);
}

TEST_F(WindowTest, RadioGroupsHoldTheirItemsInOneAndTwoColumns) {
    auto texts = [](const pelko_tstr_m::RadioGroup* g) {
        std::vector<std::string> t;
        for (QRadioButton* b : g->buttons()) t.push_back(b->text().toStdString());
        return t;
    };
    EXPECT_THAT(texts(form->lpt_radio), ElementsAre("1", "2", "3"));
    EXPECT_THAT(texts(form->speed_radio), ElementsAre("0", "1", "2", "3", "4", "5", "6", "7"));

    const auto& lpt = form->lpt_radio->buttons();
    for (QRadioButton* b : lpt) EXPECT_EQ(b->x(), lpt[0]->x());
    EXPECT_LT(lpt[0]->y(), lpt[1]->y());
    EXPECT_LT(lpt[1]->y(), lpt[2]->y());

    // Items 0-3 down the first column, 4-7 down the second.
    const auto& speed = form->speed_radio->buttons();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(speed[i]->x(), speed[i < 4 ? 0 : 4]->x()) << i;
        EXPECT_EQ(speed[i]->y(), speed[i % 4]->y()) << i;
        EXPECT_TRUE(form->speed_radio->rect().contains(speed[i]->geometry())) << i;
    }
    EXPECT_GT(speed[4]->x(), speed[0]->x());
    for (QRadioButton* b : lpt) EXPECT_TRUE(form->lpt_radio->rect().contains(b->geometry()));

    // Inside the frame: below the caption and the frame's top border, above
    // its bottom one, the first row included.
    for (const pelko_tstr_m::RadioGroup* group : {form->lpt_radio, form->speed_radio}) {
        const QRect inside = group->contentsRect();
        for (QRadioButton* b : group->buttons()) {
            SCOPED_TRACE(group->title().toStdString() + " " + b->text().toStdString());
            EXPECT_GE(b->geometry().top(), inside.top());
            EXPECT_LE(b->geometry().bottom(), inside.bottom());
        }
    }
    // The group boxes keep their places and sizes.
    EXPECT_EQ(form->lpt_radio->geometry(), QRect(44, 12, 49, 89));
    EXPECT_EQ(form->speed_radio->geometry(), QRect(24, 112, 89, 97));

    // One selected item per group.
    form->speed_radio->buttons()[6]->click();
    EXPECT_EQ(form->speed_item(), 6);
    EXPECT_FALSE(form->speed_radio->buttons()[0]->isChecked());
}

TEST_F(WindowTest, TabOrderFollowsTheForm) {
    // Walk the focus chain from START; a radio group counts once.
    std::vector<std::string> order;
    QWidget* w = form->Button1;
    for (int guard = 0; guard < 200 && order.size() < 12; ++guard, w = w->nextInFocusChain()) {
        if (!(w->focusPolicy() & Qt::TabFocus)) continue;
        QWidget* named = qobject_cast<QRadioButton*>(w) ? w->parentWidget() : w;
        const std::string name = named->objectName().toStdString();
        if (order.empty() || order.back() != name) order.push_back(name);
    }
    EXPECT_THAT(order, ElementsAre("Button1", "lpt_radio", "pass_edit", "fail_edit", "speed_radio", "epp_checkbox",
                                   "smc_checkbox", "connected_checkbox", "fennock_check", "Memo1", "bios_checkbox",
                                   "Button2"));
}

// --- The keyboard ----------------------------------------------------------------------

class WindowKeyboardTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    std::string focused() const {
        QWidget* w = QApplication::focusWidget();
        if (!w) return "(none)";
        if (qobject_cast<QRadioButton*>(w)) w = w->parentWidget();  // a radio group counts once
        return w->objectName().toStdString();
    }
};

TEST_F(WindowKeyboardTest, TabGoesRoundTheFormAndLeavesTheTranscriptBothWays) {
    form->Button1->setFocus();
    std::vector<std::string> forward;
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward.push_back(focused());
    }
    EXPECT_THAT(forward, ElementsAre("lpt_radio", "pass_edit", "fail_edit", "speed_radio", "epp_checkbox",
                                     "smc_checkbox", "connected_checkbox", "fennock_check", "Memo1", "bios_checkbox",
                                     "Button2", "Button1"));

    form->Memo1->setFocus();
    QTest::keyClick(form->Memo1, Qt::Key_Tab);
    EXPECT_EQ(focused(), "bios_checkbox");
    form->Memo1->setFocus();
    QTest::keyClick(form->Memo1, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), "fennock_check");
    EXPECT_FALSE(form->Memo1->toPlainText().contains('\t')) << "Tab typed into the transcript";
}

TEST_F(WindowKeyboardTest, ReturnAndKeypadEnterPressTheFocusedButtonOnly) {
    use_scenario("healthy");
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Return, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_Enter, Qt::KeyboardModifiers(Qt::KeypadModifier)}}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "keypad Enter");
        const int beeps = form->beeps();
        form->Button1->setFocus();
        QTest::keyClick(form->Button1, key, modifiers);
        EXPECT_TRUE(form->runInProgress());
        form->waitForRun();
        EXPECT_EQ(form->beeps(), beeps + 1);
        EXPECT_EQ(form->pass_edit->text(), "5");
        EXPECT_EQ(focused(), "Button1") << "START keeps the focus for the next Enter";

        char pattern[] = "/tmp/pelko_enter_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const fs::path dir = pattern, old = fs::current_path();
        fs::current_path(dir);
        messages.clear();
        form->Button2->setFocus();
        QTest::keyClick(form->Button2, key, modifiers);
        const bool logged = fs::exists(dir / "PTEST.LOG");
        fs::current_path(old);
        fs::remove_all(dir);
        EXPECT_TRUE(logged);
        EXPECT_THAT(messages, ElementsAre("File PTEST.LOG has been created"));
    }

    // Elsewhere Enter is the control's own: a new line in the transcript, and
    // nothing on a check box.
    const int beeps = form->beeps();
    messages.clear();
    form->Memo1->clear();
    form->Memo1->setFocus();
    QTest::keyClicks(form->Memo1, "a");
    QTest::keyClick(form->Memo1, Qt::Key_Return);
    QTest::keyClicks(form->Memo1, "b");
    form->bios_checkbox->setFocus();
    QTest::keyClick(form->bios_checkbox, Qt::Key_Return);
    EXPECT_FALSE(form->runInProgress());
    EXPECT_EQ(form->beeps(), beeps);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form->Memo1->toPlainText(), "a\nb");
}

TEST_F(WindowKeyboardTest, ArrowKeysStepThroughARadioGroupInItemOrderAndWrapAround) {
    struct Case {
        const char* group;
        int from;
        Qt::Key key;
        int to;
    };
    const Case cases[] = {
        {"lpt_radio", 2, Qt::Key_Down, 0},   {"lpt_radio", 0, Qt::Key_Up, 2},
        {"lpt_radio", 0, Qt::Key_Down, 1},   {"lpt_radio", 1, Qt::Key_Left, 0},
        {"lpt_radio", 2, Qt::Key_Right, 0},  {"speed_radio", 0, Qt::Key_Right, 1},
        {"speed_radio", 3, Qt::Key_Down, 4}, {"speed_radio", 4, Qt::Key_Left, 3},
        {"speed_radio", 7, Qt::Key_Down, 0}, {"speed_radio", 0, Qt::Key_Up, 7},
        {"speed_radio", 5, Qt::Key_Up, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " item " + std::to_string(c.from) + " key " +
                     std::to_string(c.key));
        auto* group = control<pelko_tstr_m::RadioGroup>(c.group);
        pelko_tstr_m::RadioGroup* other =
            group == form->lpt_radio ? form->speed_radio : form->lpt_radio;
        const int other_item = other->itemIndex();
        group->setItemIndex(c.from);
        QRadioButton* start = group->buttons()[static_cast<std::size_t>(c.from)];
        start->setFocus();
        QTest::keyClick(start, c.key);
        EXPECT_EQ(group->itemIndex(), c.to) << "selected";
        EXPECT_EQ(QApplication::focusWidget(), group->buttons()[static_cast<std::size_t>(c.to)])
            << "focused";
        EXPECT_EQ(other->itemIndex(), other_item) << "the other group keeps its item";
    }
}

TEST_F(WindowTest, CaptionCloseButtonOnlyFixedClientAreaCentred) {
    EXPECT_EQ(form->windowTitle(), "PELKO Loopback Test");
    const Qt::WindowFlags f = form->windowFlags();
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(f & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form->size(), QSize(pelko_tstr_m::kClientWidth, pelko_tstr_m::kClientHeight));
    EXPECT_EQ(form->layout(), nullptr);

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint outer_centre = form->pos() + QPoint(pelko_tstr_m::kOuterWidth / 2, pelko_tstr_m::kOuterHeight / 2);
    EXPECT_LE((outer_centre - screen.center()).manhattanLength(), 2);

    // Resizing the window moves no control.
    form->show();
    const QRect memo = form->Memo1->geometry();
    form->resize(400, 600);
    QApplication::processEvents();
    EXPECT_EQ(form->Memo1->geometry(), memo);
}

TEST_F(WindowTest, OnAScreenSmallerThanTheWindowTheTitleBarStaysOnTheScreen) {
    // 800 x 600 at scale factor 2 is 400 x 300 in the window's units.
    for (const QRect& area :
         {QRect(0, 0, 400, 300), QRect(0, 24, 400, 276), QRect(-400, 0, 400, 300)}) {
        SCOPED_TRACE(std::to_string(area.x()) + "," + std::to_string(area.y()));
        form->centreOn(area);
        EXPECT_EQ(form->pos().y(), area.y()) << "the frame's top on the area's top";
        EXPECT_EQ(form->pos().x(), area.x() + (area.width() - pelko_tstr_m::kOuterWidth) / 2)
            << "still centred across";
    }
    form->centreOn(QRect(0, 0, 200, 300));
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    // Where it fits, centred as before.
    form->centreOn(QRect(0, 0, 1024, 768));
    EXPECT_EQ(form->pos(), QPoint((1024 - pelko_tstr_m::kOuterWidth) / 2,
                                  (768 - pelko_tstr_m::kOuterHeight) / 2));
}

TEST_F(WindowTest, SimulatedPortsAreMarkedAtTheStartOfTheTitle) {
    form->setSimulationNote("healthy");
    EXPECT_EQ(form->windowTitle(), "[SIM] PELKO Loopback Test - healthy");
    // A title bar that shortens the title keeps its start: the mark is the
    // first word, and short enough for any narrow title bar.
    const QString mark = QString::fromLatin1(pelko_tstr_m::kSimulationMark);
    EXPECT_TRUE(form->windowTitle().startsWith(mark + " "));
    EXPECT_LE(mark.size(), 5);
    EXPECT_LE(QFontMetrics(form->font()).horizontalAdvance(mark), pelko_tstr_m::kClientWidth / 6);
    form->setSimulationNote("wrong-bytes:2:0,5,9:both");
    EXPECT_TRUE(form->windowTitle().startsWith(mark + " PELKO Loopback Test"));
    form->setSimulationNote("");
    EXPECT_EQ(form->windowTitle(), "PELKO Loopback Test");
}

TEST_F(WindowTest, FontIsTheOriginalFaceOrACloseSansSerifAtElevenPixels) {
    const QFont font = form->font();
    EXPECT_EQ(font.pixelSize(), pelko_tstr_m::kFontPixels);
    const QString family = QFontInfo(font).family();
    const QStringList acceptable = {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arimo",
                                    "Arial", "Helvetica", "DejaVu Sans"};
    EXPECT_TRUE(acceptable.contains(family)) << family.toStdString();
    if (QFontDatabase::families().contains("MS Sans Serif")) {
        EXPECT_EQ(family, "MS Sans Serif");
    }
    EXPECT_EQ(form->Button1->font().pixelSize(), pelko_tstr_m::kFontPixels) << "children inherit it";
}

TEST_F(WindowTest, NoCaptionIsClipped) {
    // Pixel-sized font: the same at 96 dpi as anywhere.
    form->show();
    QApplication::processEvents();
    const QFontMetrics fm(form->font());
    for (QAbstractButton* b : form->findChildren<QAbstractButton*>()) {
        SCOPED_TRACE(b->text().toStdString());
        if (auto* push = qobject_cast<QPushButton*>(b)) {
            const int margin = push->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, push);
            EXPECT_LE(fm.horizontalAdvance(b->text()) + 2 * margin, b->width());
        } else {
            // Check boxes and radio buttons: indicator, spacing and text.
            EXPECT_LE(b->sizeHint().width(), b->width());
        }
        EXPECT_GE(b->height(), fm.height());
    }
    for (QLabel* l : form->findChildren<QLabel*>()) {
        EXPECT_LE(l->sizeHint().width(), l->width()) << l->text().toStdString();
        EXPECT_LE(fm.height(), l->height());
    }
    for (QGroupBox* g : form->findChildren<QGroupBox*>()) {
        EXPECT_LE(fm.horizontalAdvance(g->title()) + 16, g->width()) << g->title().toStdString();
    }
    // The widest count fits its field.
    form->pass_edit->setText("8194");
    EXPECT_LE(fm.horizontalAdvance("8194"), form->pass_edit->contentsRect().width() - 4);
}

// --- Clicks --------------------------------------------------------------------------

TEST_F(WindowTest, StartRunsTheTestAndFillsTheWindow) {
    use_scenario("healthy");
    form->show();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    form->waitForRun();

    EXPECT_THAT(memo_lines(), ElementsAreArray(join({head_lines(), scan_lines(5, 7), {"Loopback test complete"}})));
    EXPECT_EQ(form->pass_edit->text(), "5");
    EXPECT_EQ(form->fail_edit->text(), "0");
    EXPECT_TRUE(form->epp_checkbox->isChecked());
    EXPECT_TRUE(form->connected_checkbox->isChecked());
    EXPECT_FALSE(form->smc_checkbox->isChecked());
    EXPECT_FALSE(form->bios_checkbox->isChecked());
    EXPECT_EQ(form->beeps(), 1);
    EXPECT_TRUE(messages.empty());
}

TEST_F(WindowTest, StartRunsEachScenarioAndFillsTheWindow) {
    // The table that the Win32 window's suite runs too.
    for (const WindowScenario& s : window_scenarios()) {
        SCOPED_TRACE(std::string("scenario '") + s.scenario + "'");
        form.reset();
        StationTest::TearDown();
        StationTest::SetUp();
        form = std::make_unique<TForm1>();
        messages.clear();
        form->message_hook = [this](const QString& text) { messages.push_back(text.toStdString()); };
        form->show();
        if (*s.scenario)
            use_scenario(s.scenario);
        else
            zeb_io::reset();
        form->lpt_radio->setItemIndex(s.lpt_item);
        form->speed_radio->setItemIndex(s.speed_item);

        QTest::mouseClick(form->Button1, Qt::LeftButton);
        form->waitForRun();

        EXPECT_THAT(memo_lines(), ElementsAreArray(s.transcript));
        EXPECT_EQ(form->pass_edit->text().toStdString(), s.pass);
        EXPECT_EQ(form->fail_edit->text().toStdString(), s.fail);
        EXPECT_EQ(form->epp_checkbox->isChecked(), s.epp);
        EXPECT_EQ(form->connected_checkbox->isChecked(), s.connected);
        EXPECT_EQ(form->fennock_check->isChecked(), s.fennock);
        EXPECT_FALSE(form->smc_checkbox->isChecked());
        EXPECT_FALSE(form->bios_checkbox->isChecked());
        EXPECT_EQ(form->beeps(), s.beeps);
        if (s.lpt_base) {
            EXPECT_EQ(zuzadize::state.lpt_base, s.lpt_base);
        }
        ASSERT_EQ(messages.size(), s.messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (s.error)
                EXPECT_THAT(messages[i], ::testing::StartsWith(s.messages[i]));
            else
                EXPECT_EQ(messages[i], s.messages[i]);
        }
    }
}

// Counts paint events of one widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(WindowTest, CountFieldsArePaintedDuringTheRunNotOnlyAfterIt) {
    use_scenario("healthy");
    form->show();
    QApplication::processEvents();
    PaintCounter pass, fail;
    form->pass_edit->installEventFilter(&pass);
    form->fail_edit->installEventFilter(&fail);
    // The count fields are repainted at once: at START and once per iteration.
    form->Button1Click();
    form->waitForRun();
    EXPECT_GE(pass.paints, 6);
    EXPECT_GE(fail.paints, 6);
}

TEST_F(WindowTest, SelectedItemsReachTheControllerStartUp) {
    use_scenario("healthy:3");
    form->show();
    QTest::mouseClick(form->lpt_radio->buttons()[2], Qt::LeftButton);
    form->speed_radio->buttons()[7]->click();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    form->waitForRun();
    EXPECT_EQ(zuzadize::state.lpt_base, 0x3BC);
    EXPECT_EQ(zuzadize::state.speed, 6);
    EXPECT_EQ(form->pass_edit->text(), "5");
}

TEST_F(WindowTest, NothingFoundShowsAModalBoxWithTheApplicationTitleAndOneButton) {
    use_scenario("empty");
    form->message_hook = nullptr;  // the real box
    form->show();
    QString title, text;
    QMessageBox::StandardButtons buttons;
    bool window_blocked = false;
    // The run is on its worker thread: watch for the box until it is up.
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        watcher.stop();
        title = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        window_blocked = QApplication::activeModalWidget() != form.get() && box->isModal();
        box->button(QMessageBox::Ok)->click();
    });
    watcher.start();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    form->waitForRun();

    EXPECT_EQ(title, "Pelko_Tester");
    EXPECT_EQ(text, "Nothing found on port");
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(window_blocked);
    EXPECT_THAT(memo_lines(), ElementsAreArray(join({{"Loopback test", "Nothing found on port"}, advice_lines()})));
    EXPECT_EQ(form->pass_edit->text(), "--");
}

TEST(MessageBoxPlace, TheFrameIsCentredOnTheScreenArea) {
    using pelko_tstr_m::centred_frame_position;
    struct Case {
        QRect area;
        QSize client;
        QMargins frame;
        QPoint corner;
    };
    const Case cases[] = {
        // 208 x 117 with the frame: (1024 - 208) / 2, (768 - 117) / 2.
        {QRect(0, 0, 1024, 768), QSize(200, 90), QMargins(4, 23, 4, 4), QPoint(408, 325)},
        // A panel along the top, and a second screen to the right.
        {QRect(0, 30, 1024, 738), QSize(200, 90), QMargins(4, 23, 4, 4), QPoint(408, 340)},
        {QRect(1024, 0, 1280, 1024), QSize(240, 100), QMargins(1, 30, 1, 1),
         QPoint(1024 + 519, 446)},
        // No frame at all.
        {QRect(0, 0, 800, 600), QSize(200, 100), QMargins(), QPoint(300, 250)},
        // Taller or wider than the area: the title bar and the left edge stay
        // on it.
        {QRect(0, 0, 400, 300), QSize(200, 400), QMargins(4, 23, 4, 4), QPoint(96, 0)},
        {QRect(0, 30, 400, 270), QSize(500, 100), QMargins(4, 23, 4, 4), QPoint(0, 101)},
        {QRect(1024, 0, 300, 200), QSize(500, 400), QMargins(1, 30, 1, 1), QPoint(1024, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(centred_frame_position(c.area, c.client, c.frame), c.corner);
}

TEST_F(WindowTest, MessageBoxesAreCentredFrameIncludedAndWideEnoughForTheirCaption) {
    use_scenario("empty");
    form->message_hook = nullptr;  // the real box
    form->show();
    QRect client;
    QMargins frame;
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        watcher.stop();
        client = box->geometry();
        const QRect outer = box->frameGeometry();
        frame = QMargins(client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
                         outer.bottom() - client.bottom());
        box->button(QMessageBox::Ok)->click();
    });
    watcher.start();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    form->waitForRun();

    ASSERT_TRUE(client.isValid());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect outer = client.marginsAdded(frame);
    EXPECT_LE(std::abs(outer.center().x() - area.center().x()), 1) << "frame " << outer.x() << "," << outer.y();
    EXPECT_LE(std::abs(outer.center().y() - area.center().y()), 1) << "frame " << outer.x() << "," << outer.y();
    EXPECT_GE(client.width(), pelko_tstr_m::caption_width("Pelko_Tester"));
}

TEST_F(WindowTest, ErrorBoxesCarryTheErrorIconAndTheSuccessMessageNone) {
    char pattern[] = "/tmp/pelko_icon_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern, old = fs::current_path();
    fs::current_path(dir);
    form->message_hook = nullptr;  // the real boxes
    form->show();
    std::vector<std::pair<std::string, QMessageBox::Icon>> boxes;
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        boxes.emplace_back(box->text().toStdString(), box->icon());
        box->button(QMessageBox::Ok)->click();
    });
    watcher.start();

    QTest::mouseClick(form->Button2, Qt::LeftButton);  // written
    fs::remove("PTEST.LOG");
    fs::create_directory("PTEST.LOG");  // cannot be replaced
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    zeb_io::reset();  // no port can be reached: the run ends in an error
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    form->waitForRun();
    watcher.stop();
    fs::current_path(old);
    fs::remove_all(dir);

    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].first, "File PTEST.LOG has been created");
    EXPECT_EQ(boxes[0].second, QMessageBox::NoIcon);
    EXPECT_THAT(boxes[1].first, HasSubstr("Cannot replace PTEST.LOG"));
    EXPECT_EQ(boxes[1].second, QMessageBox::Critical);
    EXPECT_THAT(boxes[2].first, HasSubstr("port 0x378"));
    EXPECT_EQ(boxes[2].second, QMessageBox::Critical);
}

TEST_F(WindowTest, AnErrorInAHandlerIsShownAndTheWindowCarriesOn) {
    zeb_io::reset();  // no port can be reached
    form->show();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    form->waitForRun();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0], HasSubstr("port 0x378"));
    EXPECT_EQ(form->beeps(), 0);

    use_scenario("healthy");
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    form->waitForRun();
    EXPECT_EQ(form->pass_edit->text(), "5");
}

TEST_F(WindowTest, LogResultsWritesTheWindowAsTheOperatorEditedIt) {
    char pattern[] = "/tmp/pelko_window_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern, old = fs::current_path();
    fs::current_path(dir);

    use_scenario("empty");
    form->show();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    form->waitForRun();
    QTest::mouseClick(form->bios_checkbox, Qt::LeftButton, {}, QPoint(6, 8));
    form->Memo1->clear();
    QTest::keyClicks(form->Memo1, "typed");
    QTest::keyClick(form->Memo1, Qt::Key_Return);
    QTest::keyClicks(form->Memo1, " by hand");
    messages.clear();
    QTest::mouseClick(form->Button2, Qt::LeftButton);

    std::ifstream in(dir / "PTEST.LOG", std::ios::binary);
    const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::current_path(old);
    fs::remove_all(dir);

    EXPECT_EQ(log, "EPP NOT Checked\r\nPELKO NOT detected\r\nEPP Bios detected\r\n\r\ntyped\r\n by hand\r\n");
    EXPECT_THAT(messages, ElementsAre("File PTEST.LOG has been created"));
}

TEST_F(WindowTest, TextTypedIntoTheTranscriptIsLoggedInLatin1) {
    char pattern[] = "/tmp/pelko_latin1_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern, old = fs::current_path();
    fs::current_path(dir);

    form->show();
    // All in Latin-1; e with a combining acute (e-acute); euro, Omega and an
    // emoji, none in Latin-1.
    form->Memo1->setPlainText(QString::fromUtf8("Gr\u00FC\u00DFe, 25 \u00B0C, \u00BD mA\n"
                                                "Caf\u0065\u0301\n"
                                                "10 \u20AC \u03A9 \U0001F600 ok"));
    form->Memo1->moveCursor(QTextCursor::End);
    QTest::keyClicks(form->Memo1, QString::fromUtf8(" \u00E5"));  // typed: a-ring
    QTest::mouseClick(form->Button2, Qt::LeftButton);

    std::ifstream in(dir / "PTEST.LOG", std::ios::binary);
    const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::current_path(old);
    fs::remove_all(dir);

    // One byte per character, one '?' per character that Latin-1 lacks.
    EXPECT_EQ(log, std::string("EPP NOT Checked\r\nPELKO NOT detected\r\nEPP Bios NOT detected\r\n\r\n"
                               "Gr\xFC\xDF" "e, 25 \xB0" "C, \xBD mA\r\n"
                               "Caf\xE9\r\n"
                               "10 ? ? ? ok \xE5\r\n"));
}

}  // namespace
}  // namespace station_test

#include "pelko_tstr_m.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "background_send.h"
#include "diagnosis.h"
#include "gui_thread_window.h"
#include "loopback.h"
#include "message_box.h"
#include "production.h"
#include "results_log.h"
#include "unit_prompt.h"
#include "window_rules.h"
#include "zeb_io.h"

TForm1* Form1 = nullptr;

namespace pelko_tstr_m {

QFont station_font() {
    const QStringList installed = QFontDatabase::families();
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    for (const char* family : kFontFamilies) {
        if (installed.contains(QString::fromLatin1(family), Qt::CaseInsensitive)) {
            font.setFamily(QString::fromLatin1(family));
            break;
        }
    }
    font.setPixelSize(kFontPixels);
    return font;
}

void show_message_box(const QString& text, bool error) {
    // No parent: the box is centred on the screen, and exec() makes it modal
    // to the whole application.
    CentredMessageBox box(error ? QMessageBox::Critical : QMessageBox::NoIcon,
                          QString::fromLatin1(kApplicationTitle), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setFont(station_font());
    box.exec();
}

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, int columns,
                       QWidget* parent)
    : QGroupBox(caption, parent), columns_(columns), group_(new QButtonGroup(this)) {
    int id = 0;
    for (const QString& item : items) {
        auto* button = new QRadioButton(item, this);
        group_->addButton(button, id++);
        buttons_.push_back(button);
        button->installEventFilter(this);
    }
}

bool RadioGroup::eventFilter(QObject* watched, QEvent* event) {
    // A locked group (a run in progress) takes no keys.
    if (event->type() != QEvent::KeyPress || !isEnabled())
        return QGroupBox::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    std::optional<window_rules::Arrow> arrow;
    switch (key->key()) {
        case Qt::Key_Up:
            arrow = window_rules::Arrow::up;
            break;
        case Qt::Key_Down:
            arrow = window_rules::Arrow::down;
            break;
        case Qt::Key_Left:
            arrow = window_rules::Arrow::left;
            break;
        case Qt::Key_Right:
            arrow = window_rules::Arrow::right;
            break;
        default:
            break;
    }
    const auto at = std::find(buttons_.begin(), buttons_.end(), watched);
    if (!arrow || at == buttons_.end() ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QGroupBox::eventFilter(watched, event);
    const int count = static_cast<int>(buttons_.size());
    const int next =
        window_rules::radio_item_after(static_cast<int>(at - buttons_.begin()), count, *arrow);
    buttons_[next]->setFocus(Qt::OtherFocusReason);
    setItemIndex(next);
    return true;
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    arrange();
}

int RadioGroup::itemIndex() const {
    return group_->checkedId();
}

void RadioGroup::setItemIndex(int index) {
    if (index >= 0 && index < static_cast<int>(buttons_.size())) buttons_[index]->setChecked(true);
}

void RadioGroup::arrange() {
    // Rows divide the frame's inside (below the caption, within the border,
    // as the style draws them) evenly, with the remainder split above and
    // below; column width divides the box's width.
    const int count = static_cast<int>(buttons_.size());
    if (count == 0) return;
    const QRect inside = contentsRect();
    const int per_column = (count + columns_ - 1) / columns_;
    const int button_width = (width() - 10) / columns_;
    const int button_height = inside.height() / per_column;
    const int top_margin = inside.top() + (inside.height() % per_column) / 2;
    for (int i = 0; i < count; ++i) {
        buttons_[i]->setGeometry((i / per_column) * button_width + 8,
                                 (i % per_column) * button_height + top_margin, button_width,
                                 button_height);
    }
}

namespace {

// Tool tips at once, without the style's wake-up delay, on the widgets that
// carry the failure analysis; everything else is the application's style.
class ImmediateToolTips : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* answer) const override {
        if (hint == SH_ToolTip_WakeUpDelay) return window_rules::kToolTipDelayMs;
        // The quick follow-up after a tip (from one widget to the next) has
        // no delay left to shorten.
        if (hint == SH_ToolTip_FallAsleepDelay) return 0;
        return QProxyStyle::styleHint(hint, option, widget, answer);
    }
};

}  // namespace

}  // namespace pelko_tstr_m

namespace {

namespace form = pelko_tstr_m::form;

QString caption(const form::Control& c) {
    return QString::fromLatin1(c.caption);
}

template <typename Widget>
Widget* place(Widget* widget, const form::Control& c) {
    widget->setObjectName(QString::fromLatin1(c.name));
    widget->setGeometry(c.left, c.top, c.width, c.height);
    return widget;
}

// Labels size themselves to their caption, as the original's did, but never
// below the designed size.
QLabel* make_label(const form::Control& c, QWidget* parent) {
    auto* label = place(new QLabel(caption(c), parent), c);
    const QSize hint = label->sizeHint();
    label->resize(std::max(c.width, hint.width()), std::max(c.height, hint.height()));
    return label;
}

// A check box keeps the form's size unless the installed face is wider than
// the original one: then it grows to the right just enough for its caption,
// never past the client area.
QCheckBox* make_check(const form::Control& c, QWidget* parent) {
    auto* box = place(new QCheckBox(caption(c), parent), c);
    const int needed = std::min(box->sizeHint().width(), pelko_tstr_m::kClientWidth - c.left);
    if (needed > c.width) box->resize(needed, c.height);
    return box;
}

pelko_tstr_m::RadioGroup* make_radio(const form::Control& c, QWidget* parent) {
    QStringList items;
    for (int i = 0; i < c.item_count; ++i) items << QString::fromLatin1(c.items[i]);
    return place(new pelko_tstr_m::RadioGroup(caption(c), items, c.columns, parent), c);
}

QLineEdit* make_edit(const form::Control& c, QWidget* parent) {
    auto* edit = place(new QLineEdit(parent), c);
    edit->setReadOnly(c.read_only);
    return edit;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    using pelko_tstr_m::RadioGroup;
    // The sending thread hands its notice to the window's thread; an event
    // still queued when the window goes is dropped with it.
    sending_ = std::make_unique<pelko_tstr::BackgroundSending>(
        [this] { QMetaObject::invokeMethod(this, [this] { showSendNotice(); }, Qt::QueuedConnection); });
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(pelko_tstr_m::kWindowCaption));
    setFont(pelko_tstr_m::station_font());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
    resize(pelko_tstr_m::kClientWidth, pelko_tstr_m::kClientHeight);

    // Creation order of the original form, which the description keeps.
    for (const form::Control& c : form::kControls) {
        const std::string_view name = c.name;
        switch (c.kind) {
            case form::Kind::label:
                (name == "Label1" ? Label1 : name == "Label2" ? Label2 : record_label) = make_label(c, this);
                break;
            case form::Kind::button:
                (name == "Button1" ? Button1 : Button2) =
                    place(new QPushButton(caption(c), this), c);
                break;
            case form::Kind::radio_group:
                (name == "lpt_radio" ? lpt_radio : speed_radio) = make_radio(c, this);
                break;
            case form::Kind::edit:
                (name == "pass_edit" ? pass_edit : fail_edit) = make_edit(c, this);
                break;
            case form::Kind::check_box: {
                QCheckBox* box = make_check(c, this);
                if (name == "epp_checkbox")
                    epp_checkbox = box;
                else if (name == "smc_checkbox")
                    smc_checkbox = box;
                else if (name == "connected_checkbox")
                    connected_checkbox = box;
                else if (name == "fennock_check")
                    fennock_check = box;
                else
                    bios_checkbox = box;
                break;
            }
            case form::Kind::memo:
                Memo1 = place(new QPlainTextEdit(this), c);
                break;
        }
    }

    lpt_radio->arrange();
    speed_radio->arrange();
    lpt_radio->setItemIndex(0);
    speed_radio->setItemIndex(0);

    // Tab leaves the transcript as Shift+Tab does; it types no TAB into it.
    Memo1->setTabChangesFocus(true);
    // Return and keypad Enter press the focused button (and only that one:
    // the form is no dialog, so there is no default button).
    Button1->setAutoDefault(true);
    Button2->setAutoDefault(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Tab order; within a radio group the arrow keys move between items.
    std::vector<QWidget*> chain;
    const form::TabOrder order = form::tab_order();
    for (std::size_t i = 0; i < order.count; ++i) {
        QWidget* w = findChild<QWidget*>(QString::fromLatin1(order.controls[i]->name));
        if (auto* group = qobject_cast<RadioGroup*>(w)) w = group->buttons().front();
        chain.push_back(w);
    }
    for (std::size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
    for (RadioGroup* group : {lpt_radio, speed_radio}) {
        const auto& buttons = group->buttons();
        for (std::size_t i = 1; i < buttons.size(); ++i) setTabOrder(buttons[i - 1], buttons[i]);
    }

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

    // The failure analysis shows as soon as the pointer rests on the fail
    // field or the transcript (its text area is the viewport under the pointer).
    auto* tips = new pelko_tstr_m::ImmediateToolTips;
    tips->setParent(this);
    for (QWidget* w :
         {static_cast<QWidget*>(fail_edit), static_cast<QWidget*>(Memo1), Memo1->viewport()})
        w->setStyle(tips);
    fail_palette_ = fail_edit->palette();

    // Centred on the screen, frame included.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        centreOn(screen->availableGeometry());
}

void TForm1::centreOn(const QRect& available) {
    // Placed before the window manager has framed it: the ordinary frame.
    const auto corner = pelko_tstr_m::window_rules::centred_in_area(
        {available.x(), available.y(), available.width(), available.height()},
        pelko_tstr_m::kOuterWidth, pelko_tstr_m::kOuterHeight);
    move(corner.x, corner.y);
}

void TForm1::setSimulationNote(const QString& note) {
    QString title = QString::fromLatin1(pelko_tstr_m::kWindowCaption);
    if (!note.isEmpty())
        title = QString::fromLatin1(pelko_tstr_m::kSimulationMark) + QLatin1Char(' ') + title +
                QStringLiteral(" - ") + note;
    setWindowTitle(title);
}

int TForm1::lpt_item() const {
    return lpt_radio->itemIndex();
}
int TForm1::speed_item() const {
    return speed_radio->itemIndex();
}

void TForm1::clear_transcript() {
    Memo1->clear();
    if (runInProgress()) holdCaret(true);  // the clearing made a new caret
}

void TForm1::holdCaret(bool hold) {
    // The lines are added at the end: a caret there would follow them, and
    // the operator's next key would land in the procedure's last line.
    QTextCursor caret = Memo1->textCursor();
    if (caret.keepPositionOnInsert() == hold) return;
    caret.setKeepPositionOnInsert(hold);
    // Only the caret's position stays put: its anchor moved on with every
    // line added, which would leave the whole run's lines selected. The
    // caret stays where it was, with nothing selected, as in the Win32 window.
    const int end = Memo1->document()->characterCount() - 1;
    if (!hold && caret.anchor() == end && caret.position() != end) caret.setPosition(caret.position());
    // Handing the caret back scrolls to it; the view stays where it is.
    QScrollBar* bar = Memo1->verticalScrollBar();
    const int shown = bar->value();
    Memo1->setTextCursor(caret);
    bar->setValue(shown);
}

void TForm1::append_line(std::string_view line) {
    Memo1->appendPlainText(
        QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size())));
}

namespace {

// The transcript is 8-bit text, one byte per character, in Latin-1: what the
// operator typed keeps its characters where Latin-1 has them (an accent typed
// as a separate combining mark is joined to its letter first), and every
// other character becomes one '?'.
std::string latin1_line(const QString& text) {
    const QString composed = text.normalized(QString::NormalizationForm_C);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(composed.size()));
    for (const char32_t c : composed.toUcs4())
        bytes.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    return bytes;
}

}  // namespace

std::vector<std::string> TForm1::transcript() const {
    // One line per text block; an empty memo has no lines at all.
    std::vector<std::string> lines;
    const QTextDocument* doc = Memo1->document();
    if (doc->isEmpty()) return lines;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        lines.push_back(latin1_line(block.text()));
    return lines;
}

void TForm1::set_counts(const std::string& pass, const std::string& fail) {
    pass_edit->setText(QString::fromLocal8Bit(pass));
    fail_edit->setText(QString::fromLocal8Bit(fail));
    pass_edit->repaint();
    fail_edit->repaint();
}

QCheckBox* TForm1::box_control(pelko_tstr_m::Box box) const {
    using pelko_tstr_m::Box;
    switch (box) {
        case Box::epp:
            return epp_checkbox;
        case Box::smc:
            return smc_checkbox;
        case Box::connected:
            return connected_checkbox;
        case Box::fennock:
            return fennock_check;
        case Box::bios:
            return bios_checkbox;
    }
    return epp_checkbox;
}

bool TForm1::checked(pelko_tstr_m::Box box) const {
    return box_control(box)->isChecked();
}

void TForm1::set_checked(pelko_tstr_m::Box box, bool on) {
    box_control(box)->setChecked(on);
}

void TForm1::message(const std::string& text) { showBox(text, false); }

void TForm1::error_message(const std::string& text) { showBox(text, true); }

void TForm1::showBox(const std::string& text, bool error) {
    const QString qtext = QString::fromLocal8Bit(text);
    // A box that waits for the operator shows the ordinary pointer, even in
    // the middle of a run.
    const bool busy = runInProgress() && QApplication::overrideCursor();
    if (busy) QApplication::restoreOverrideCursor();
    if (message_hook)
        message_hook(qtext);
    else
        pelko_tstr_m::show_message_box(qtext, error);
    if (busy) QApplication::setOverrideCursor(Qt::BusyCursor);
}

void TForm1::beep() {
    ++beeps_;
    QApplication::beep();
}

void TForm1::lockForRun(bool locked) {
    using pelko_tstr_m::window_rules::kLockedDuringRun;
    for (std::string_view name : kLockedDuringRun) {
        QWidget* control = findChild<QWidget*>(
            QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())),
            Qt::FindDirectChildrenOnly);
        if (control) control->setEnabled(!locked);
    }
    Memo1->setReadOnly(locked);
    holdCaret(locked);
}

void TForm1::setFindings(const QString& tip) {
    fail_edit->setToolTip(tip);
    Memo1->setToolTip(tip);
    QPalette palette = fail_palette_;
    QFont font = fail_edit->font();
    font.setBold(!tip.isEmpty());
    if (!tip.isEmpty())
        palette.setColor(QPalette::Text,
                         QColor::fromRgb(pelko_tstr_m::window_rules::kFindingsColour));
    fail_edit->setPalette(palette);
    fail_edit->setFont(font);
}

void TForm1::setRecordNote(const std::string& whole, const std::string& shown) {
    record_label->setText(QString::fromLatin1(shown));
    // The whole note where the label shows only part of it.
    record_label->setToolTip(shown == whole ? QString() : QString::fromLatin1(whole));
}

void TForm1::showRecord() {
    const pelko_tstr::WindowRecord& record = pelko_tstr::last_window_record();
    if (!record.made) {
        setRecordNote({}, {});
        return;
    }
    const QFontMetrics metrics(record_label->font());
    const int room = record_label->contentsRect().width();
    const auto fits = [&](const std::string& text) {
        const QString shown = QString::fromLatin1(text);
        return std::max(metrics.horizontalAdvance(shown), metrics.boundingRect(shown).width()) <= room;
    };
    setRecordNote(pelko_tstr_m::window_rules::record_note(record.kept, record.unit, record.step),
                  pelko_tstr_m::window_rules::fitted_record_note(record.kept, record.unit, record.step, fits));
}

void TForm1::askUnitBeforeStart(const QString& records_file) {
    ask_unit_ = true;
    records_file_ = records_file;
}

void TForm1::Button1Click() {
    // No second run on top of the first, and no second prompt on top of one.
    if (runInProgress() || unit_prompt_) return;
    if (ask_unit_ && !unit_given_) {
        unit_prompt_ = new pelko_tstr_m::UnitPrompt(records_file_, this);
        connect(unit_prompt_, &QDialog::finished, this, [this](int result) {
            pelko_tstr_m::UnitPrompt* prompt = std::exchange(unit_prompt_, nullptr);
            const std::string unit = prompt->unit();
            prompt->deleteLater();
            if (result != QDialog::Accepted || unit.empty()) return;
            pelko_tstr::set_window_unit(unit);
            unit_given_ = true;
            Button1Click();
        });
        unit_prompt_->open();
        return;
    }
    unit_given_ = false;
    // A START whose record would be lost does not run: the box says why.
    if (const std::string problem = pelko_tstr::start_record_problem(pelko_tstr::records_file());
        !problem.empty()) {
        setRecordNote(pelko_tstr_m::window_rules::kNotRunNote, pelko_tstr_m::window_rules::kNotRunNote);
        if (recording_failure_hook)
            recording_failure_hook(QString::fromLocal8Bit(problem));
        else
            error_message(problem);
        return;
    }
    setRecordNote({}, {});  // the last START's record is no longer the one in hand
    // A locked control that had the focus gets it back after the run, unless
    // the operator has moved on meanwhile.
    QWidget* had_focus = focusWidget();
    lockForRun(true);
    focus_before_run_ = had_focus && !had_focus->isEnabled() ? had_focus : nullptr;
    focus_on_start_ = focus_before_run_ ? focusWidget() : nullptr;
    setFindings(QString());  // the last START's findings no longer stand
    QApplication::setOverrideCursor(Qt::BusyCursor);

    // The procedure, the link and the ports work on the worker thread only;
    // the window serves the procedure's calls on its own thread.
    run_window_ = std::make_unique<pelko_tstr_m::GuiThreadWindow>(*this, this);
    pelko_tstr_m::WindowServices* window = run_window_.get();
    run_completed_ = false;
    run_thread_ = QThread::create([this, window] {
        try {
            run_completed_ = pelko_tstr_m::run_handler(
                *window, [window] { pelko_tstr_m::Button1Click(*window); });
        } catch (...) {
            // Only the error box itself can fail here; the run is over either way.
            qWarning("START: the error of the run could not be shown");
        }
    });
    run_thread_->setObjectName(QStringLiteral("START"));
    connect(run_thread_, &QThread::finished, this, &TForm1::endRun);
    run_thread_->start();
}

void TForm1::endRun() {
    if (!run_thread_) return;
    run_thread_->wait();
    delete run_thread_;
    run_thread_ = nullptr;
    run_window_.reset();
    showDiagnosis();
    // --report and --vcd: the START's report line and waveform. A failed
    // write is told once the run has ended, below.
    QString recording_failure;
    if (pelko_tstr::production_recording()) {
        try {
            pelko_tstr::record_start(*this, run_completed_,
                                     pass_edit->text().toLocal8Bit().toStdString(),
                                     fail_edit->text().toLocal8Bit().toStdString(), sending_.get());
        } catch (const std::exception& e) {
            recording_failure = QString::fromLocal8Bit(e.what());
        }
    }
    showRecord();

    QApplication::restoreOverrideCursor();
    lockForRun(false);
    if (focus_before_run_ && focusWidget() == focus_on_start_) focus_before_run_->setFocus();
    focus_before_run_ = focus_on_start_ = nullptr;

    emit runFinished();
    if (!recording_failure.isEmpty()) {
        if (recording_failure_hook) {
            recording_failure_hook(recording_failure);
        } else if (close_pending_) {
            error_message(recording_failure.toLocal8Bit().toStdString());  // before the window goes
        } else {
            // From the event loop, so that whoever waited for the run's end
            // has gone on first.
            QTimer::singleShot(0, this, [this, recording_failure] {
                error_message(recording_failure.toLocal8Bit().toStdString());
            });
        }
    }
    if (close_pending_) {
        close_pending_ = false;
        close();
    }
}

void TForm1::waitForRun() {
    if (runInProgress()) {
        QEventLoop loop;
        connect(this, &TForm1::runFinished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    while (sendInProgress()) {
        QEventLoop loop;
        connect(this, &TForm1::recordsSent, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

bool TForm1::sendInProgress() const { return sending_ && sending_->busy(); }

void TForm1::showSendNotice() {
    if (!sending_) return;
    // Told even when an earlier wake-up took this send's notice: whoever
    // waits looks at busy() again.
    const std::optional<std::string> notice = sending_->take_notice();
    if (notice && !notice->empty()) append_line(*notice);
    emit recordsSent();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The run ends at its next register access, as on SIGTERM: the procedure
    // writes why, the START is recorded as interrupted, and the window closes
    // once the run has ended (endRun). A signal that came first keeps its
    // place, and with it the program's exit status.
    if (runInProgress()) {
        int none = 0;
        zeb_io::interrupt_signal.compare_exchange_strong(none, zeb_io::kOperatorStop);
        close_pending_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::showDiagnosis() {
    setFindings(
        QString::fromStdString(pelko_tstr_m::window_rules::findings_tip(pelko_tstr_m::last_run)));
}

TForm1::~TForm1() {
    if (run_thread_) {
        // The worker may be waiting for this window to serve a call: serve
        // them until it has finished.
        while (!run_thread_->wait(QDeadlineTimer(5))) QCoreApplication::sendPostedEvents(this);
        close_pending_ = false;
        // The program is ending (a signal): no box is answered any more.
        if (!recording_failure_hook)
            recording_failure_hook = [](const QString& text) {
                std::fprintf(stderr, "pelko_tstr: %s\n", text.toLocal8Bit().constData());
            };
        endRun();
    }
    // A send that runs ends within the line database's connect timeout and
    // the answer time of its batches; the
    // records it did not store stay in the outbox.
    sending_.reset();
}

void TForm1::Button2Click() {
    if (runInProgress()) return;  // the log takes the window after a run, never during one
    pelko_tstr_m::run_handler(*this, [this] { pelko_tstr_m::Button2Click(*this); });
}

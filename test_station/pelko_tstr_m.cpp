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
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTextBlock>
#include <QThread>

#include <algorithm>

#include "diagnosis.h"
#include "gui_thread_window.h"
#include "loopback.h"
#include "message_box.h"
#include "production.h"
#include "results_log.h"

TForm1* Form1 = nullptr;

namespace pelko_tstr_m {

QFont station_font() {
    // Liberation Sans and Arimo share Arial's metrics, the nearest common
    // relative of the original bitmap face; DejaVu Sans is a wider last resort.
    static const char* const preferred[] = {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans",
                                            "Arimo", "Arial", "Helvetica", "DejaVu Sans"};
    const QStringList installed = QFontDatabase::families();
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    for (const char* family : preferred) {
        if (installed.contains(QString::fromLatin1(family), Qt::CaseInsensitive)) {
            font.setFamily(QString::fromLatin1(family));
            break;
        }
    }
    font.setPixelSize(kFontPixels);
    return font;
}

void show_message_box(const QString& text) {
    // No parent: the box is centred on the screen, and exec() makes it modal
    // to the whole application.
    CentredMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kApplicationTitle), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setFont(station_font());
    box.exec();
}

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), columns_(columns), group_(new QButtonGroup(this)) {
    int id = 0;
    for (const QString& item : items) {
        auto* button = new QRadioButton(item, this);
        group_->addButton(button, id++);
        buttons_.push_back(button);
    }
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    arrange();
}

int RadioGroup::itemIndex() const { return group_->checkedId(); }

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
        buttons_[i]->setGeometry((i / per_column) * button_width + 8, (i % per_column) * button_height + top_margin,
                                 button_width, button_height);
    }
}

}  // namespace pelko_tstr_m

namespace {

template <typename Widget>
Widget* place(Widget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// Labels size themselves to their caption, as the original's did, but never
// below the designed size.
QLabel* place_label(QLabel* label, const char* name, int left, int top, int width, int height) {
    place(label, name, left, top, width, height);
    const QSize hint = label->sizeHint();
    label->resize(std::max(width, hint.width()), std::max(height, hint.height()));
    return label;
}

// A check box keeps the form's size unless the installed face is wider than
// the original one: then it grows to the right just enough for its caption,
// never past the client area.
QCheckBox* place_check(QCheckBox* box, const char* name, int left, int top, int width, int height) {
    place(box, name, left, top, width, height);
    const int needed = std::min(box->sizeHint().width(), pelko_tstr_m::kClientWidth - left);
    if (needed > width) box->resize(needed, height);
    return box;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    using pelko_tstr_m::RadioGroup;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(pelko_tstr_m::kWindowCaption));
    setFont(pelko_tstr_m::station_font());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
    resize(pelko_tstr_m::kClientWidth, pelko_tstr_m::kClientHeight);

    // Creation order of the original form.
    Label1 = place_label(new QLabel(QStringLiteral("Pass:"), this), "Label1", 124, 56, 26, 13);
    Label2 = place_label(new QLabel(QStringLiteral("Fail:"), this), "Label2", 128, 88, 19, 13);
    Button1 = place(new QPushButton(QStringLiteral("START"), this), "Button1", 136, 12, 75, 25);
    lpt_radio = place(new RadioGroup(QStringLiteral("LPT"), {"1", "2", "3"}, 1, this), "lpt_radio", 44, 12, 49, 89);
    pass_edit = place(new QLineEdit(this), "pass_edit", 160, 52, 53, 21);
    fail_edit = place(new QLineEdit(this), "fail_edit", 160, 84, 53, 21);
    speed_radio = place(new RadioGroup(QStringLiteral("Speed"), {"0", "1", "2", "3", "4", "5", "6", "7"}, 2, this),
                        "speed_radio", 24, 112, 89, 97);
    epp_checkbox = place_check(new QCheckBox(QStringLiteral("EPP enabled"), this), "epp_checkbox", 144, 148, 89, 17);
    smc_checkbox = place_check(new QCheckBox(QStringLiteral("SMC modified"), this), "smc_checkbox", 144, 232, 97, 17);
    connected_checkbox =
        place_check(new QCheckBox(QStringLiteral("Pelko Detected"), this), "connected_checkbox", 144, 120, 97, 17);
    fennock_check = place_check(new QCheckBox(QStringLiteral("Fennock Detected"), this), "fennock_check", 144, 204, 105, 17);
    Memo1 = place(new QPlainTextEdit(this), "Memo1", 24, 272, 217, 185);
    bios_checkbox = place_check(new QCheckBox(QStringLiteral("EPP Bios"), this), "bios_checkbox", 144, 176, 97, 17);
    Button2 = place(new QPushButton(QStringLiteral("Log Results"), this), "Button2", 32, 224, 75, 25);

    lpt_radio->arrange();
    speed_radio->arrange();
    lpt_radio->setItemIndex(0);
    speed_radio->setItemIndex(0);

    pass_edit->setReadOnly(true);
    fail_edit->setReadOnly(true);
    // Tab leaves the transcript as Shift+Tab does; it types no TAB into it.
    Memo1->setTabChangesFocus(true);
    // Return and keypad Enter press the focused button (and only that one:
    // the form is no dialog, so there is no default button).
    Button1->setAutoDefault(true);
    Button2->setAutoDefault(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Tab order; within a radio group the arrow keys move between items.
    QWidget* chain[] = {Button1,
                        lpt_radio->buttons().front(),
                        pass_edit,
                        fail_edit,
                        speed_radio->buttons().front(),
                        epp_checkbox,
                        smc_checkbox,
                        connected_checkbox,
                        fennock_check,
                        Memo1,
                        bios_checkbox,
                        Button2};
    for (std::size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);
    for (RadioGroup* group : {lpt_radio, speed_radio}) {
        const auto& buttons = group->buttons();
        for (std::size_t i = 1; i < buttons.size(); ++i) setTabOrder(buttons[i - 1], buttons[i]);
    }

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

    // Centred on the screen, frame included.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(pelko_tstr_m::kOuterWidth / 2, pelko_tstr_m::kOuterHeight / 2));
    }
}

void TForm1::setSimulationNote(const QString& note) {
    QString title = QString::fromLatin1(pelko_tstr_m::kWindowCaption);
    if (!note.isEmpty())
        title = QString::fromLatin1(pelko_tstr_m::kSimulationMark) + QLatin1Char(' ') + title +
                QStringLiteral(" - ") + note;
    setWindowTitle(title);
}

int TForm1::lpt_item() const { return lpt_radio->itemIndex(); }
int TForm1::speed_item() const { return speed_radio->itemIndex(); }

void TForm1::clear_transcript() { Memo1->clear(); }

void TForm1::append_line(std::string_view line) {
    Memo1->appendPlainText(QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size())));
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
    for (const char32_t c : composed.toUcs4()) bytes.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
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
        case Box::epp: return epp_checkbox;
        case Box::smc: return smc_checkbox;
        case Box::connected: return connected_checkbox;
        case Box::fennock: return fennock_check;
        case Box::bios: return bios_checkbox;
    }
    return epp_checkbox;
}

bool TForm1::checked(pelko_tstr_m::Box box) const { return box_control(box)->isChecked(); }

void TForm1::set_checked(pelko_tstr_m::Box box, bool on) { box_control(box)->setChecked(on); }

void TForm1::message(const std::string& text) {
    const QString qtext = QString::fromLocal8Bit(text);
    // A box that waits for the operator shows the ordinary pointer, even in
    // the middle of a run.
    const bool busy = runInProgress() && QApplication::overrideCursor();
    if (busy) QApplication::restoreOverrideCursor();
    if (message_hook)
        message_hook(qtext);
    else
        pelko_tstr_m::show_message_box(qtext);
    if (busy) QApplication::setOverrideCursor(Qt::BusyCursor);
}

void TForm1::beep() {
    ++beeps_;
    QApplication::beep();
}

void TForm1::Button1Click() {
    if (runInProgress()) return;  // no second run on top of the first
    const bool start_had_focus = Button1->hasFocus();
    Button1->setEnabled(false);
    Button2->setEnabled(false);
    focus_on_start_ = start_had_focus ? focusWidget() : nullptr;
    QApplication::setOverrideCursor(Qt::BusyCursor);

    // The procedure, the link and the ports work on the worker thread only;
    // the window serves the procedure's calls on its own thread.
    run_window_ = std::make_unique<pelko_tstr_m::GuiThreadWindow>(*this, this);
    pelko_tstr_m::WindowServices* window = run_window_.get();
    run_completed_ = false;
    run_thread_ = QThread::create([this, window] {
        try {
            run_completed_ = pelko_tstr_m::run_handler(*window, [window] { pelko_tstr_m::Button1Click(*window); });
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
    // --report and --vcd: the START's report line and waveform, a failed write in a message box.
    if (pelko_tstr::production_recording())
        pelko_tstr_m::run_handler(*this, [this] {
            pelko_tstr::record_start(*this, run_completed_, pass_edit->text().toLocal8Bit().toStdString(),
                                     fail_edit->text().toLocal8Bit().toStdString());
        });

    QApplication::restoreOverrideCursor();
    Button1->setEnabled(true);
    Button2->setEnabled(true);
    // START pressed from the keyboard gets its focus back, unless the
    // operator has moved on meanwhile.
    if (focus_on_start_ && focusWidget() == focus_on_start_) Button1->setFocus();
    focus_on_start_ = nullptr;

    emit runFinished();
    if (close_pending_) {
        close_pending_ = false;
        close();
    }
}

void TForm1::waitForRun() {
    if (!runInProgress()) return;
    QEventLoop loop;
    connect(this, &TForm1::runFinished, &loop, &QEventLoop::quit);
    loop.exec();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The run is inside the controller link and cannot be cut short; the
    // window closes as soon as it has ended.
    if (runInProgress()) {
        close_pending_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::showDiagnosis() {
    std::string text = pelko_tstr_m::diagnosis_text(pelko_tstr_m::diagnose(pelko_tstr_m::last_run));
    if (!text.empty()) text.pop_back();  // no newline after the last line
    const QString tip = QString::fromStdString(text);
    fail_edit->setToolTip(tip);
    Memo1->setToolTip(tip);
}

TForm1::~TForm1() {
    if (!run_thread_) return;
    // The worker may be waiting for this window to serve a call: serve them
    // until it has finished.
    while (!run_thread_->wait(QDeadlineTimer(5))) QCoreApplication::sendPostedEvents(this);
    close_pending_ = false;
    endRun();
}

void TForm1::Button2Click() {
    if (runInProgress()) return;  // the log takes the window after a run, never during one
    pelko_tstr_m::run_handler(*this, [this] { pelko_tstr_m::Button2Click(*this); });
}

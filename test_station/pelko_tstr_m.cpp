#include "pelko_tstr_m.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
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

#include <algorithm>

#include "loopback.h"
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
    // No parent: the box centres itself on the screen, and exec() makes it
    // modal to the whole application.
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kApplicationTitle), text, QMessageBox::Ok);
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
    // Column width and row height divide the box evenly below the caption,
    // with the remainder of the rows split above and below.
    const int count = static_cast<int>(buttons_.size());
    if (count == 0) return;
    const int text_height = QFontMetrics(font()).height();
    const int per_column = (count + columns_ - 1) / columns_;
    const int button_width = (width() - 10) / columns_;
    const int free_height = height() - text_height - 5;
    const int button_height = free_height / per_column;
    const int top_margin = text_height + 1 + (free_height % per_column) / 2;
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
    if (!note.isEmpty()) title += QStringLiteral(" - ") + note;
    setWindowTitle(title);
}

int TForm1::lpt_item() const { return lpt_radio->itemIndex(); }
int TForm1::speed_item() const { return speed_radio->itemIndex(); }

void TForm1::clear_transcript() { Memo1->clear(); }

void TForm1::append_line(std::string_view line) {
    Memo1->appendPlainText(QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size())));
}

std::vector<std::string> TForm1::transcript() const {
    // One line per text block; an empty memo has no lines at all.
    std::vector<std::string> lines;
    const QTextDocument* doc = Memo1->document();
    if (doc->isEmpty()) return lines;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        lines.push_back(block.text().toLocal8Bit().toStdString());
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
    if (message_hook)
        message_hook(qtext);
    else
        pelko_tstr_m::show_message_box(qtext);
}

void TForm1::beep() {
    ++beeps_;
    QApplication::beep();
}

void TForm1::Button1Click() {
    const bool completed = pelko_tstr_m::run_handler(*this, [this] { pelko_tstr_m::Button1Click(*this); });
    // --report and --vcd: the START's report line and waveform, a failed write in a message box.
    if (pelko_tstr::production_recording())
        pelko_tstr_m::run_handler(*this, [this, completed] {
            pelko_tstr::record_start(*this, completed, pass_edit->text().toLocal8Bit().toStdString(),
                                     fail_edit->text().toLocal8Bit().toStdString());
        });
}

void TForm1::Button2Click() {
    pelko_tstr_m::run_handler(*this, [this] { pelko_tstr_m::Button2Click(*this); });
}

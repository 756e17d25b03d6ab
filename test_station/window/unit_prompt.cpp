#include "unit_prompt.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "form.h"
#include "message_box.h"
#include "pelko_tstr_m.h"
#include "unit_identity.h"
#include "window_rules.h"

namespace pelko_tstr_m {

namespace {

namespace prompt = form::unit_prompt;

template <typename Widget>
Widget* place(Widget* widget, const form::Control& c) {
    widget->setObjectName(QString::fromLatin1(c.name));
    widget->setGeometry(c.left, c.top, c.width, c.height);
    return widget;
}

const form::Control& described(std::string_view name) {
    for (const form::Control& c : prompt::kControls)
        if (name == c.name) return c;
    return prompt::kControls[0];
}

}  // namespace

UnitPrompt::UnitPrompt(const QString& records_file, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("unit_prompt"));
    setWindowTitle(QString::fromLatin1(kApplicationTitle));
    setWindowModality(Qt::ApplicationModal);
    setFont(station_font());
    setFixedSize(prompt::kClientWidth, prompt::kClientHeight);

    place(new QLabel(QString::fromLatin1(described("unit_label").caption), this), described("unit_label"));
    unit_edit = place(new QLineEdit(this), described("unit_edit"));
    note_label = place(new QLabel(this), described("note_label"));
    ok_button = place(new QPushButton(QString::fromLatin1(described("ok_button").caption), this),
                      described("ok_button"));
    cancel_button = place(new QPushButton(QString::fromLatin1(described("cancel_button").caption), this),
                          described("cancel_button"));

    // A long path keeps its start and its file name.
    const QFontMetrics metrics(font());
    records_note_ = metrics.elidedText(QString::fromLatin1(prompt::kRecordsNote) + records_file, Qt::ElideMiddle,
                                       note_label->width());
    note_label->setText(records_note_);
    note_label->setToolTip(records_file);

    // Enter anywhere in the box is OK, Escape is Cancel (QDialog's keys).
    ok_button->setDefault(true);
    connect(ok_button, &QPushButton::clicked, this, &UnitPrompt::accept);
    connect(cancel_button, &QPushButton::clicked, this, &UnitPrompt::reject);
    setTabOrder(unit_edit, ok_button);
    setTabOrder(ok_button, cancel_button);
    unit_edit->setFocus(Qt::OtherFocusReason);
}

void UnitPrompt::showEvent(QShowEvent* event) {
    // Centred on the screen, frame included, as every box of the program.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(centred_frame_position(screen->availableGeometry(), size(), window_frame_margins()));
    QDialog::showEvent(event);
    unit_edit->setFocus(Qt::OtherFocusReason);
}

void UnitPrompt::accept() {
    const std::string answer = unit_edit->text().toUtf8().toStdString();
    if (answer.empty()) {
        reject();
        return;
    }
    if (const std::string problem = pelko_tstr::id_problem("the serial", answer); !problem.empty()) {
        note_label->setText(QString::fromStdString(problem));
        QPalette palette = note_label->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgb(window_rules::kFindingsColour));
        note_label->setPalette(palette);
        unit_edit->selectAll();
        unit_edit->setFocus(Qt::OtherFocusReason);
        return;
    }
    unit_ = answer;
    QDialog::accept();
}

}  // namespace pelko_tstr_m

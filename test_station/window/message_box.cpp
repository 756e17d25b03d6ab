#include "message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QSpacerItem>
#include <QWidget>

#include "window_rules.h"

namespace pelko_tstr_m {

QPoint centred_frame_position(const QRect& area, const QSize& client, const QMargins& frame) {
    const QSize outer(client.width() + frame.left() + frame.right(),
                      client.height() + frame.top() + frame.bottom());
    const auto corner = window_rules::centred_in_area(
        {area.left(), area.top(), area.width(), area.height()}, outer.width(), outer.height());
    return {corner.x, corner.y};
}

QMargins window_frame_margins() {
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        const QRect frame = w->frameGeometry(), client = w->geometry();
        if (frame != client)
            return {client.left() - frame.left(), client.top() - frame.top(),
                    frame.right() - client.right(), frame.bottom() - client.bottom()};
    }
    return kOrdinaryFrame;
}

int caption_width(const QString& caption) {
    // Title bars use the desktop's caption font, commonly bold and larger
    // than the form's 11 pixels.
    QFont font = QApplication::font();
    font.setBold(true);
    if (font.pointSizeF() > 0 && font.pointSizeF() < 10) font.setPointSizeF(10);
    return QFontMetrics(font).horizontalAdvance(caption) + kTitleBarExtras;
}

void CentredMessageBox::showEvent(QShowEvent* event) {
    // QMessageBox sizes itself from its layout whenever the layout changes;
    // a spacer row as wide as the caption needs keeps it that wide.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()); grid && !caption_spacer_) {
        caption_spacer_ = new QSpacerItem(caption_width(windowTitle()), 0, QSizePolicy::Minimum,
                                          QSizePolicy::Minimum);
        grid->addItem(caption_spacer_, grid->rowCount(), 0, 1, grid->columnCount());
    }
    QMessageBox::showEvent(event);

    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QMargins frame = window_frame_margins();
    const QPoint corner = centred_frame_position(screen->availableGeometry(), size(), frame);
    // move() places the frame as far as this window knows it, and a window
    // manager has not framed it yet: the client goes inside the frame-to-be.
    const QPoint known_frame = geometry().topLeft() - frameGeometry().topLeft();
    move(corner + QPoint(frame.left(), frame.top()) - known_frame);
}

}  // namespace pelko_tstr_m

// Message boxes of the test station: centred on the screen with the window
// manager's frame included, and wide enough for the frame's title bar to
// show the caption whole.
//
// A box is placed before it is mapped, when the window manager has not yet
// told its frame: the frame is taken from a window that it has framed
// already (the main window), or else assumed to be the ordinary sizeable
// frame.
#pragma once

#include <QMargins>
#include <QMessageBox>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSpacerItem>
#include <QString>

namespace pelko_tstr_m {

// The ordinary sizeable frame: 4-pixel borders and a 19-pixel caption bar.
inline constexpr QMargins kOrdinaryFrame{4, 23, 4, 4};
// Room that a title bar takes beside its caption: icon, buttons, padding.
inline constexpr int kTitleBarExtras = 120;

// Where the frame's top-left corner goes so that a window with this client
// size and frame is centred on `area`, never above or left of it.
QPoint centred_frame_position(const QRect& area, const QSize& client, const QMargins& frame);

// The frame that the window manager puts around top-level windows here.
QMargins window_frame_margins();

// The client width at which a title bar shows `caption` without shortening it.
int caption_width(const QString& caption);

class CentredMessageBox : public QMessageBox {
    Q_OBJECT
public:
    using QMessageBox::QMessageBox;

protected:
    // QMessageBox settles its size when it is shown: widen and place it then,
    // before the window is mapped.
    void showEvent(QShowEvent* event) override;

private:
    QSpacerItem* caption_spacer_ = nullptr;  // owned by the layout
};

}  // namespace pelko_tstr_m

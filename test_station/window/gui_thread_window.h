// The Qt window's services for a START that runs on a worker thread: a
// ServedWindow whose calls reach the window's thread as blocking queued calls
// (see served_window.h for what the worker is handed, and why).
#pragma once

#include <QObject>

#include "served_window.h"

namespace pelko_tstr_m {

class GuiThreadWindow final : public ServedWindow {
public:
    // `target` is served on the thread of `context`, which must outlive the run.
    GuiThreadWindow(WindowServices& target, QObject* context);
};

}  // namespace pelko_tstr_m

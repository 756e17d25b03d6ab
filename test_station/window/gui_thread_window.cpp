#include "gui_thread_window.h"

#include <QMetaObject>
#include <QThread>

namespace pelko_tstr_m {

GuiThreadWindow::GuiThreadWindow(WindowServices& target, QObject* context)
    : ServedWindow(target, [context](const std::function<void()>& call) {
          // Called from the window's own thread (no run in progress) it simply runs.
          const Qt::ConnectionType type = QThread::currentThread() == context->thread()
                                              ? Qt::DirectConnection
                                              : Qt::BlockingQueuedConnection;
          QMetaObject::invokeMethod(context, [&call] { call(); }, type);
      }) {}

}  // namespace pelko_tstr_m

// The window's sending of the outbox on a thread of its own, so that a line
// database that does not answer (a connect that waits for its timeout) never
// holds the window: one send at a time, and a request while one runs sends
// once more after it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "os_thread.h"

namespace pelko_tstr {

class BackgroundSending {
public:
    // `ended` runs on the sending thread after each send, once its notice can
    // be taken (take_notice): it must only hand work to the window's thread.
    explicit BackgroundSending(std::function<void()> ended);
    // Waits for the send that runs (or was just started), which the line
    // database's connect timeout and the answer time of each batch bound;
    // one more asked for while it ran is left: its records stay in the
    // outbox, under its lock, for the next program run or START.
    ~BackgroundSending();
    BackgroundSending(const BackgroundSending&) = delete;
    BackgroundSending& operator=(const BackgroundSending&) = delete;

    // Sends what waits in the outbox of `path` (send_outbox): now, or after
    // the send that runs.
    void request(const std::string& path, const std::string& conninfo, const std::string& outbox_problem);
    // A send runs or is asked for, or its notice has not been taken yet.
    bool busy() const;
    // The notice of the last send that ended ("" when nothing waits), once;
    // none when no send has ended since the last call.
    std::optional<std::string> take_notice();

private:
    void run();

    std::function<void()> ended_;
    mutable Mutex mutex_;
    bool running_ = false;  // the thread sends, or is about to
    bool again_ = false;    // a request came: the thread sends once more
    bool stopping_ = false;
    std::string path_, conninfo_, outbox_problem_;
    std::optional<std::string> notice_;
    std::unique_ptr<Thread> thread_;
};

}  // namespace pelko_tstr

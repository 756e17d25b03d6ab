#include "background_send.h"

#include <mutex>
#include <utility>

#include "run_report.h"

namespace pelko_tstr {

BackgroundSending::BackgroundSending(std::function<void()> ended) : ended_(std::move(ended)) {}

BackgroundSending::~BackgroundSending() {
    {
        std::lock_guard<Mutex> lock(mutex_);
        stopping_ = true;
    }
    thread_.reset();  // joins
}

void BackgroundSending::request(const std::string& path, const std::string& conninfo,
                                const std::string& outbox_problem) {
    std::unique_ptr<Thread> finished;
    {
        std::lock_guard<Mutex> lock(mutex_);
        if (stopping_) return;
        path_ = path;
        conninfo_ = conninfo;
        // A record that missed the outbox is told even when a later request
        // comes before the send.
        if (!outbox_problem.empty())
            outbox_problem_ = outbox_problem_.empty() ? outbox_problem : outbox_problem_ + "; " + outbox_problem;
        again_ = true;
        if (running_) return;  // the running send takes it up when it ends
        running_ = true;
        finished = std::move(thread_);  // a thread that has ended, or none
    }
    finished.reset();
    thread_ = std::make_unique<Thread>([this] { run(); });
}

void BackgroundSending::run() {
    // The send this thread was started for runs even when the window is
    // going meanwhile; only one asked for after it is left.
    for (bool first = true;; first = false) {
        std::string path, conninfo, problem;
        {
            std::lock_guard<Mutex> lock(mutex_);
            if (!again_ || (stopping_ && !first)) {
                running_ = false;
                return;
            }
            again_ = false;
            path = path_;
            conninfo = conninfo_;
            problem = std::exchange(outbox_problem_, std::string());
        }
        std::string notice = send_outbox(path, conninfo, problem);
        // The notice and whether the thread sends once more are settled in
        // one step, before the window is told: the window's last wake-up
        // then finds busy() false. Told before running_ fell, it could find
        // the thread still running and wait for a wake-up that never came.
        bool more = false;
        {
            std::lock_guard<Mutex> lock(mutex_);
            notice_ = std::move(notice);
            more = again_ && !stopping_;
            if (!more) running_ = false;
        }
        if (ended_) ended_();
        if (!more) return;
    }
}

bool BackgroundSending::busy() const {
    std::lock_guard<Mutex> lock(mutex_);
    return running_ || notice_.has_value();
}

std::optional<std::string> BackgroundSending::take_notice() {
    std::lock_guard<Mutex> lock(mutex_);
    std::optional<std::string> notice = std::move(notice_);
    notice_.reset();
    return notice;
}

}  // namespace pelko_tstr

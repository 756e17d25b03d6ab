// The window's sending of the outbox on a thread of its own: after each send
// the window is woken, takes the notice and looks whether to wait on. Its
// last wake-up must find nothing to wait for; one that found the thread
// still "running" waited for a wake-up that never came (a window that hung
// in its wait for the sends).
#include "background_send.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run_report.h"

namespace {

using pelko_tstr::BackgroundSending;

struct WakeUp {
    std::optional<std::string> notice;
    bool busy = false;
};

TEST(BackgroundSendingTest, TheLastWakeUpAfterEachRunOfSendsFindsNothingToWaitFor) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int sends = 0, entered = 0;
    std::vector<WakeUp> wake_ups;
    pelko_tstr::set_outbox_sender([&](const std::string&, const std::string&) {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return "notice " + std::to_string(++sends);
    });
    std::unique_ptr<BackgroundSending> sending;
    // As the window's handler does it, but on the sending thread itself:
    // what the window would find at this wake-up.
    sending = std::make_unique<BackgroundSending>([&] {
        WakeUp w;
        w.notice = sending->take_notice();
        w.busy = sending->busy();
        std::lock_guard<std::mutex> lock(mutex);
        wake_ups.push_back(w);
        changed.notify_all();
    });
    const struct {
        const char* name;
        int during;  // requests made while the first send holds
    } cases[] = {{"one send", 0}, {"requests during a send: once more after it", 2}};
    int woken_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::unique_lock<std::mutex> lock(mutex);
            released = false;
            const int before = entered;
            lock.unlock();
            sending->request("a.jsonl", "host=db1", "");
            lock.lock();
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered > before; }));
        }
        for (int i = 0; i < c.during; ++i) sending->request("a.jsonl", "host=db1", "");
        EXPECT_TRUE(sending->busy());
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
        const int expected = woken_before + (c.during > 0 ? 2 : 1);
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20),
                                         [&] { return static_cast<int>(wake_ups.size()) >= expected; }));
        }
        // The sending thread has told its last; nothing more comes.
        while (sending->busy()) std::this_thread::yield();
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(static_cast<int>(wake_ups.size()), expected);
        EXPECT_FALSE(wake_ups.back().busy) << "the last wake-up found the thread still sending";
        EXPECT_EQ(wake_ups.back().notice, "notice " + std::to_string(sends));
        for (int i = woken_before; i + 1 < expected; ++i) EXPECT_TRUE(wake_ups[i].busy) << "wake-up " << i;
        woken_before = expected;
    }
    sending.reset();
    pelko_tstr::set_outbox_sender(nullptr);
}

}  // namespace

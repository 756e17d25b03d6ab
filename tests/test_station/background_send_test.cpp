// The window's sending of the outbox on a thread of its own: after each send
// the window is woken, takes the notice and looks whether to wait on. Its
// last wake-up must find nothing to wait for; one that found the thread
// still "running" waited for a wake-up that never came (a window that hung
// in its wait for the sends). Written over the program's own thread types,
// which every build has (the 32-bit Windows one has no std::mutex).
#include "background_send.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os_thread.h"
#include "run_report.h"

namespace {

using pelko_tstr::BackgroundSending;
using pelko_tstr::Mutex;
using pelko_tstr::StopSignal;

struct WakeUp {
    std::optional<std::string> notice;
    bool busy = false;
};

// Polls `done` every millisecond for at most 20 s; true once it holds.
bool within_20_s(const std::function<bool()>& done) {
    StopSignal never;
    for (int ms = 0; ms < 20000; ++ms) {
        if (done()) return true;
        never.wait_for(std::chrono::milliseconds(1));
    }
    return done();
}

TEST(BackgroundSendingTest, TheLastWakeUpAfterEachRunOfSendsFindsNothingToWaitFor) {
    Mutex mutex;
    int sends = 0, entered = 0;
    std::vector<WakeUp> wake_ups;
    std::unique_ptr<StopSignal> released;
    pelko_tstr::set_outbox_sender([&](const std::string&, const std::string&) {
        StopSignal* hold = nullptr;
        {
            std::lock_guard<Mutex> lock(mutex);
            ++entered;
            hold = released.get();
        }
        hold->wait_for(std::chrono::seconds(20));
        std::lock_guard<Mutex> lock(mutex);
        return "notice " + std::to_string(++sends);
    });
    std::unique_ptr<BackgroundSending> sending;
    // As the window's handler does it, but on the sending thread itself:
    // what the window would find at this wake-up.
    sending = std::make_unique<BackgroundSending>([&] {
        WakeUp w;
        w.notice = sending->take_notice();
        w.busy = sending->busy();
        std::lock_guard<Mutex> lock(mutex);
        wake_ups.push_back(w);
    });
    auto locked = [&mutex](const std::function<bool()>& test) {
        return [&mutex, test] {
            std::lock_guard<Mutex> lock(mutex);
            return test();
        };
    };
    const struct {
        const char* name;
        int during;  // requests made while the first send holds
    } cases[] = {{"one send", 0}, {"requests during a send: once more after it", 2}};
    int woken_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int before = 0;
        {
            std::lock_guard<Mutex> lock(mutex);
            released = std::make_unique<StopSignal>();
            before = entered;
        }
        sending->request("a.jsonl", "host=db1", "");
        ASSERT_TRUE(within_20_s(locked([&] { return entered > before; })));
        for (int i = 0; i < c.during; ++i) sending->request("a.jsonl", "host=db1", "");
        EXPECT_TRUE(sending->busy());
        released->set();
        const int expected = woken_before + (c.during > 0 ? 2 : 1);
        ASSERT_TRUE(within_20_s(locked([&] { return static_cast<int>(wake_ups.size()) >= expected; })));
        // The sending thread has told its last; nothing more comes.
        ASSERT_TRUE(within_20_s([&] { return !sending->busy(); }));
        std::lock_guard<Mutex> lock(mutex);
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

// Force-included into GoogleTest and every suite when the compiler's thread
// model has no std::mutex (mingw-w64's win32 model, which the 32-bit Windows
// build uses so that the program starts on Windows XP).
//
// GoogleTest's own one-shot "start now" signal for its thread helper is built
// on std::mutex and std::condition_variable; with GTEST_HAS_NOTIFICATION_ set
// it takes this one instead: a manual-reset Windows event, which XP has.
#pragma once

#if defined(_WIN32)
#include <windows.h>

namespace testing::internal {

class Notification {
public:
    Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    ~Notification() {
        if (event_ != nullptr) CloseHandle(event_);
    }

    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}  // namespace testing::internal

#define GTEST_HAS_NOTIFICATION_ 1
#endif

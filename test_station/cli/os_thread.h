// Threads and locks over the operating system's own calls.
//
// The shipped 32-bit Windows program is built with the compiler's win32
// thread model: its C++ library (GCC 12) has no std::thread, std::mutex or
// std::condition_variable, and the posix model would link winpthread, which
// needs kernel functions that Windows XP does not have (GetTickCount64).
// These three small types are all the program needs: a lock, a thread that is
// joined, and a signal that a waiting thread can be woken by.
#pragma once

#include <chrono>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace pelko_tstr {

// A lock for std::lock_guard and std::unique_lock; not recursive.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    void unlock();

private:
#ifdef _WIN32
    CRITICAL_SECTION section_;
#else
    std::mutex mutex_;
#endif
};

// Runs `body` on a thread of its own from construction; join() waits for it.
// The destructor joins a thread that was not joined.
class Thread {
public:
    explicit Thread(std::function<void()> body);
    ~Thread() { join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    void join();

private:
    std::function<void()> body_;
#ifdef _WIN32
    static unsigned __stdcall enter(void* self);
    HANDLE handle_ = nullptr;
#else
    std::thread thread_;
#endif
};

// Set once, never reset: wait_for() answers true as soon as it is set.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    void set();
    // Waits at most `timeout` (nothing for zero or less); true once set.
    bool wait_for(std::chrono::milliseconds timeout);

private:
#ifdef _WIN32
    HANDLE event_;
#else
    std::mutex mutex_;
    std::condition_variable wake_;
    bool set_ = false;
#endif
};

}  // namespace pelko_tstr

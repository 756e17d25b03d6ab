#include "os_thread.h"

#include <algorithm>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#endif

namespace pelko_tstr {

#ifdef _WIN32

Mutex::Mutex() { ::InitializeCriticalSection(&section_); }
Mutex::~Mutex() { ::DeleteCriticalSection(&section_); }
void Mutex::lock() { ::EnterCriticalSection(&section_); }
void Mutex::unlock() { ::LeaveCriticalSection(&section_); }

// _beginthreadex rather than CreateThread: the C runtime (msvcrt) sets up and
// frees its per-thread data for threads it started itself.
Thread::Thread(std::function<void()> body) : body_(std::move(body)) {
    handle_ = reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &Thread::enter, this, 0, nullptr));
    if (handle_ == nullptr) throw std::runtime_error("cannot start a thread");
}

unsigned __stdcall Thread::enter(void* self) {
    static_cast<Thread*>(self)->body_();
    return 0;
}

void Thread::join() {
    if (handle_ == nullptr) return;
    ::WaitForSingleObject(handle_, INFINITE);
    ::CloseHandle(handle_);
    handle_ = nullptr;
}

StopSignal::StopSignal() : event_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    if (event_ == nullptr) throw std::runtime_error("cannot create an event");
}
StopSignal::~StopSignal() { ::CloseHandle(event_); }
void StopSignal::set() { ::SetEvent(event_); }

bool StopSignal::wait_for(std::chrono::milliseconds timeout) {
    const DWORD ms = timeout.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(timeout.count(), 0x7FFFFFFF));
    return ::WaitForSingleObject(event_, ms) == WAIT_OBJECT_0;
}

#else

Mutex::Mutex() = default;
Mutex::~Mutex() = default;
void Mutex::lock() { mutex_.lock(); }
void Mutex::unlock() { mutex_.unlock(); }

Thread::Thread(std::function<void()> body) : body_(std::move(body)), thread_([this] { body_(); }) {}

void Thread::join() {
    if (thread_.joinable()) thread_.join();
}

StopSignal::StopSignal() = default;
StopSignal::~StopSignal() = default;

void StopSignal::set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    wake_.notify_all();
}

bool StopSignal::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::max(timeout, std::chrono::milliseconds(0)), [this] { return set_; });
}

#endif

}  // namespace pelko_tstr

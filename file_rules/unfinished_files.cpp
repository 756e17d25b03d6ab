#include "unfinished_files.h"

#include <atomic>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace file_rules {

namespace {

constexpr int kSlots = 8;
constexpr std::size_t kMaxName = 4096;

struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 held
    char name[kMaxName];
};
Slot slots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

}  // namespace

int hold_unfinished(const std::string& name) {
    if (name.size() >= kMaxName) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int free = 0;
        if (!slots[i].state.compare_exchange_strong(free, 1)) continue;
        std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
        slots[i].state.store(2);
        return i;
    }
    return -1;
}

void forget_unfinished(int slot) {
    if (slot >= 0 && slot < kSlots) slots[slot].state.store(0);
}

void remove_unfinished_files() {
    for (Slot& slot : slots) {
        if (slot.state.load() != 2) continue;
#if defined(_WIN32)
        ::_unlink(slot.name);
#else
        ::unlink(slot.name);
#endif
    }
}

}  // namespace file_rules

// Helpers shared by the soak tests: the heap in use, the run count and seed
// (fixed, printed, and open to override for reproduction), and the known fail
// counts of a scan path stuck at one level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define PELKO_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELKO_SOAK_ASAN 1
#endif
#endif

#ifdef PELKO_SOAK_ASAN
// The sanitizer's allocator keeps its own books; glibc's are not used then.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>  // mallinfo2 (glibc), _heapwalk (the Windows C runtime)
#endif

namespace soak {

// Bytes of heap held by live allocations right now.
inline std::size_t heap_in_use() {
#ifdef PELKO_SOAK_ASAN
    return __sanitizer_get_current_allocated_bytes();
#elif defined(_WIN32)
    // The C runtime's heap has no running total: add up the blocks in use.
    _HEAPINFO entry{};
    std::size_t used = 0;
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY) used += entry._size;
    return used;
#else
    return mallinfo2().uordblks;
#endif
}

// A positive number from the environment, or `fallback`.
inline std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return (end && *end == '\0' && value > 0) ? value : fallback;
}

// Mismatching compared bytes of one iteration when every captured bit reads
// `level`: the pattern pass and the complement pass against all-0 or all-1
// bytes.
inline int stuck_mismatches(bool level, int compared_bytes) {
    const int got = level ? 0xFF : 0x00;
    int n = 0;
    for (int i = 0; i < compared_bytes; ++i) {
        n += (i % 256) != got;
        n += (255 - i % 256) != got;
    }
    return n;
}

}  // namespace soak

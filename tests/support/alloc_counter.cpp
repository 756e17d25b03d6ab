#include "alloc_counter.h"

#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>  // _aligned_malloc, _aligned_free: the C runtime there has no aligned_alloc
#endif

namespace {
thread_local std::uint64_t g_allocations = 0;
thread_local int g_counting = 0;

void* counted_alloc(std::size_t size) {
    if (g_counting) ++g_allocations;
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}

void* counted_aligned_alloc(std::size_t size, std::align_val_t align) {
    if (g_counting) ++g_allocations;
    const std::size_t a = static_cast<std::size_t>(align);
    const std::size_t rounded = (size + a - 1) / a * a;
#ifdef _WIN32
    if (void* p = _aligned_malloc(rounded ? rounded : a, a)) return p;
#else
    if (void* p = std::aligned_alloc(a, rounded ? rounded : a)) return p;
#endif
    throw std::bad_alloc();
}

// Memory of counted_aligned_alloc goes back here.
void aligned_free(void* p) {
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}
}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { aligned_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { aligned_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { aligned_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { aligned_free(p); }

namespace alloc_counter {

std::uint64_t allocations() { return g_allocations; }

Scope::Scope() : start_(g_allocations) { ++g_counting; }
Scope::~Scope() { --g_counting; }
std::uint64_t Scope::count() const { return g_allocations - start_; }

}  // namespace alloc_counter

// Counts heap allocations made through operator new (and malloc-backed new of
// the standard library) in the binary that links the alloc_counter object
// library. Used to prove that scans and whole test runs allocate nothing.
#pragma once

#include <cstdint>

namespace alloc_counter {

// Allocations made so far by this thread while counting was on.
std::uint64_t allocations();

// Counts the allocations made while it lives.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    std::uint64_t count() const;

private:
    std::uint64_t start_;
};

}  // namespace alloc_counter

#include "alloccounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Replaces the global allocation functions of the test program, so that a
// test can show a piece of code allocates nothing. Kept in its own unit so
// that no caller sees the replacement inlined.
namespace {
std::atomic<long> Allocations{0};
}

long AllocationCount() {
    return Allocations.load();
}

void* operator new(std::size_t n) {
    ++Allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

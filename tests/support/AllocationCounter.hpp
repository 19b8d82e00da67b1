#pragma once

// Counts heap allocations (malloc and operator new) made on one thread while a
// CountingScope is open there. Under AddressSanitizer the sanitizer's
// allocation hook sees both; without it, the one translation unit that
// defines TESTSUPPORT_DEFINE_ALLOCATION_HOOKS before including this header
// replaces malloc and operator new.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace testsupport {

inline thread_local bool countingAllocations = false;
inline std::atomic<std::size_t> countedAllocations{0};

inline void noteAllocation() {
    if (countingAllocations) countedAllocations.fetch_add(1, std::memory_order_relaxed);
}

// Open while the code under test runs; the hook itself must not allocate.
class CountingScope {
public:
    CountingScope() { countingAllocations = true; }
    ~CountingScope() { countingAllocations = false; }
    CountingScope(const CountingScope&) = delete;
    CountingScope& operator=(const CountingScope&) = delete;
};

}  // namespace testsupport

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
namespace testsupport {
inline void sanitizerMallocHook(const volatile void*, std::size_t) { noteAllocation(); }
inline void sanitizerFreeHook(const volatile void*) {}
inline const int allocationHookInstalled =
    __sanitizer_install_malloc_and_free_hooks(sanitizerMallocHook, sanitizerFreeHook);
}  // namespace testsupport
#elif defined(TESTSUPPORT_DEFINE_ALLOCATION_HOOKS)
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* pointer, std::size_t size);
extern "C" void* malloc(std::size_t size) {
    testsupport::noteAllocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
    testsupport::noteAllocation();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, std::size_t size) {
    testsupport::noteAllocation();
    return __libc_realloc(pointer, size);
}
void* operator new(std::size_t size) {
    testsupport::noteAllocation();
    if (void* pointer = __libc_malloc(size == 0 ? 1 : size)) return pointer;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }
#endif

namespace testsupport {

// Whether the hook sees this thread's allocations; tests check it first, so
// that a build without the hook fails instead of passing silently.
inline bool allocationCountingWorks() {
#if defined(__SANITIZE_ADDRESS__)
    if (allocationHookInstalled == 0) return false;
#endif
    const std::size_t before = countedAllocations;
    {
        CountingScope counting;
        // A direct call, which unlike a new-expression is never optimised away.
        ::operator delete(::operator new(16));
    }
    return countedAllocations > before;
}

}  // namespace testsupport

#include "tests/support/AllocationCounter.hpp"

#include <cstdlib>
#include <new>

namespace testsupport {
namespace {

void noteAllocation() {
    if (countingAllocations) countedAllocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace
}  // namespace testsupport

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
namespace testsupport {
namespace {
void sanitizerMallocHook(const volatile void*, std::size_t) { noteAllocation(); }
void sanitizerFreeHook(const volatile void*) {}
const int allocationHookInstalled = __sanitizer_install_malloc_and_free_hooks(sanitizerMallocHook, sanitizerFreeHook);
}  // namespace
}  // namespace testsupport
#else
// The executable's definitions take the place of the C library's for every
// caller in the process, the C++ library's operator new among them.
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
#endif

namespace testsupport {

bool allocationCountingWorks() {
#if defined(__SANITIZE_ADDRESS__)
    if (allocationHookInstalled == 0) return false;
#endif
    const std::size_t before = countedAllocations;
    {
        CountingScope counting;
        // Through a volatile the probe escapes, so no optimiser may drop the pair.
        void* volatile probe = ::operator new(16);
        ::operator delete(probe);
        probe = std::malloc(16);
        std::free(probe);
    }
    return countedAllocations >= before + 2;
}

}  // namespace testsupport

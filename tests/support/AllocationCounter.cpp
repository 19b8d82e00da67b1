#include "tests/support/AllocationCounter.hpp"
#include "tests/support/HeapPeak.hpp"

#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace testsupport {
namespace {

void noteAllocation(std::size_t bytes) {
    if (countingAllocations) countedAllocations.fetch_add(1, std::memory_order_relaxed);
    noteHeapAllocation(bytes);
}

}  // namespace
}  // namespace testsupport

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
namespace testsupport {
namespace {
void sanitizerMallocHook(const volatile void*, std::size_t size) { noteAllocation(size); }
void sanitizerFreeHook(const volatile void* pointer) {
    if (pointer != nullptr) noteHeapRelease(__sanitizer_get_allocated_size(pointer));
}
const int allocationHookInstalled = __sanitizer_install_malloc_and_free_hooks(sanitizerMallocHook, sanitizerFreeHook);
}  // namespace
}  // namespace testsupport
#else
// The executable's definitions take the place of the C library's for every
// caller in the process, the C++ library's operator new among them.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* pointer, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" void __libc_free(void* pointer);
namespace {
void* noted(void* pointer) {
    if (pointer != nullptr) testsupport::noteAllocation(malloc_usable_size(pointer));
    return pointer;
}
std::size_t heldBy(void* pointer) { return pointer == nullptr ? 0 : malloc_usable_size(pointer); }
}  // namespace
extern "C" void* malloc(std::size_t size) { return noted(__libc_malloc(size)); }
extern "C" void* calloc(std::size_t count, std::size_t size) { return noted(__libc_calloc(count, size)); }
extern "C" void* realloc(void* pointer, std::size_t size) {
    const std::size_t before = heldBy(pointer);
    void* moved = __libc_realloc(pointer, size);
    if (moved == nullptr && size != 0) return nullptr;  // the old block stays
    testsupport::noteHeapRelease(before);
    return noted(moved);
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return noted(__libc_memalign(alignment, size));
}
extern "C" void* memalign(std::size_t alignment, std::size_t size) { return noted(__libc_memalign(alignment, size)); }
extern "C" int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *result = noted(pointer);
    return 0;
}
extern "C" void free(void* pointer) {
    testsupport::noteHeapRelease(heldBy(pointer));
    __libc_free(pointer);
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

#pragma once

// The most heap memory held at once, on any thread, while a HeapPeak is open,
// counted from what was held when it opened. It reads the sanitizer's
// allocation hooks, so it measures only in the sanitizer build (which is the
// one the tests run in); tests check measuring() so that a build without it
// fails instead of passing silently.

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#endif

namespace programtest {

inline std::atomic<bool> heapPeakOpen{false};
inline std::atomic<std::int64_t> heapHeld{0};
inline std::atomic<std::int64_t> heapPeak{0};

#if defined(__SANITIZE_ADDRESS__)
inline void heapPeakMallocHook(const volatile void*, std::size_t size) {
    if (!heapPeakOpen.load(std::memory_order_relaxed)) return;
    const std::int64_t held = heapHeld.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = heapPeak.load();
    while (held > peak && !heapPeak.compare_exchange_weak(peak, held)) {
    }
}
inline void heapPeakFreeHook(const volatile void* pointer) {
    if (!heapPeakOpen.load(std::memory_order_relaxed) || pointer == nullptr) return;
    heapHeld.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)));
}
inline const int heapPeakHooksInstalled = __sanitizer_install_malloc_and_free_hooks(heapPeakMallocHook, heapPeakFreeHook);
#endif

class HeapPeak {
public:
    HeapPeak() {
        heapHeld = 0;
        heapPeak = 0;
        heapPeakOpen = true;
    }
    ~HeapPeak() { heapPeakOpen = false; }
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    std::int64_t bytes() const { return heapPeak.load(); }

    static bool measuring() {
#if defined(__SANITIZE_ADDRESS__)
        return heapPeakHooksInstalled != 0;
#else
        return false;
#endif
    }
};

}  // namespace programtest

#pragma once

// The most heap memory held at once, on any thread, while a HeapPeak is open,
// counted from what was held when it opened. It reads the allocation hooks of
// allocation_counter, which a test executable that measures links.

#include <cstddef>
#include <cstdint>

namespace testsupport {

class HeapPeak {
public:
    HeapPeak();
    ~HeapPeak();
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    std::int64_t bytes() const;

    // Whether the hooks see allocations; tests check it first, so that a build
    // without them fails instead of passing silently.
    static bool measuring();
};

// Called by the allocation hooks; they must not allocate.
void noteHeapAllocation(std::size_t bytes);
void noteHeapRelease(std::size_t bytes);

}  // namespace testsupport

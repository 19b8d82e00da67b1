#pragma once

// Counts heap allocations (malloc and operator new) made on one thread while a
// CountingScope is open there. A test executable that counts links
// allocation_counter: under AddressSanitizer it installs the sanitizer's
// allocation hook, which sees both; elsewhere it replaces malloc and operator
// new. The hooks live in a translation unit of their own, so that no
// optimisation of a test's code can see through them.

#include <atomic>
#include <cstddef>

namespace testsupport {

inline thread_local bool countingAllocations = false;
inline std::atomic<std::size_t> countedAllocations{0};

// Open while the code under test runs; the hook itself must not allocate.
class CountingScope {
public:
    CountingScope() { countingAllocations = true; }
    ~CountingScope() { countingAllocations = false; }
    CountingScope(const CountingScope&) = delete;
    CountingScope& operator=(const CountingScope&) = delete;
};

// Whether the hook sees this thread's allocations; tests check it first, so
// that a build without the hook fails instead of passing silently.
bool allocationCountingWorks();

}  // namespace testsupport

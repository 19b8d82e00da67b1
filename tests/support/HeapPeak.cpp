#include "tests/support/HeapPeak.hpp"

#include <atomic>
#include <cstdlib>

namespace testsupport {
namespace {

std::atomic<bool> open{false};
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> allocations{0};

}  // namespace

void noteHeapAllocation(std::size_t bytes) {
    if (!open.load(std::memory_order_relaxed)) return;
    allocations.fetch_add(1, std::memory_order_relaxed);
    const auto size = static_cast<std::int64_t>(bytes);
    const std::int64_t now = held.fetch_add(size) + size;
    std::int64_t highest = peak.load();
    while (now > highest && !peak.compare_exchange_weak(highest, now)) {
    }
}

void noteHeapRelease(std::size_t bytes) {
    if (!open.load(std::memory_order_relaxed)) return;
    held.fetch_sub(static_cast<std::int64_t>(bytes));
}

HeapPeak::HeapPeak() {
    held = 0;
    peak = 0;
    allocations = 0;
    open = true;
}

HeapPeak::~HeapPeak() { open = false; }

std::int64_t HeapPeak::bytes() const { return peak.load(); }

bool HeapPeak::measuring() {
    const HeapPeak probing;
    // Through a volatile the probe escapes, so no optimiser may drop it. Counted by its
    // allocation, not its bytes: another thread's frees may run meanwhile.
    void* volatile probe = std::malloc(1 << 20);
    const bool seen = allocations.load() > 0;
    std::free(probe);
    return seen;
}

}  // namespace testsupport

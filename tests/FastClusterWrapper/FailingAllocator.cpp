#include "tests/FastClusterWrapper/FailingAllocator.hpp"

#include <cstdlib>
#include <new>

// Replaced for this executable only: allocations fail on demand, on the
// thread that asked.
void* operator new(std::size_t size) {
    if (failingallocator::remaining > 0 && --failingallocator::remaining == 0) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

#pragma once

namespace failingallocator {

// When positive, the allocation that brings it to zero throws std::bad_alloc.
inline thread_local long remaining = 0;

}  // namespace failingallocator

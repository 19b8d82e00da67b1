// Freed heap stays in the process: no trimming and no separate mappings for large
// blocks, so that glibc's sliding thresholds do not charge fresh pages to some runs
// and not to others. With one arena every thread allocates from the main heap,
// since a thread's arena gives whole freed heaps back to the system.
#pragma once

#include <malloc.h>

namespace bench {

enum class HeapArenas { perThread, one };

inline bool keepHeapPages(HeapArenas arenas = HeapArenas::perThread) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    if (arenas == HeapArenas::one) mallopt(M_ARENA_MAX, 1);
    return true;
}

}  // namespace bench

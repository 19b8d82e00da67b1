#pragma once

#include <thread>

namespace platform::runtime {

// Remembers the thread that created it. In debug builds check() stops the
// program when called from any other thread; elsewhere it costs nothing.
class ThreadChecker {
public:
    void check() const {
#ifdef QUENLY_DEBUG_ASSERTS
        if (std::this_thread::get_id() != owner_) {
            failFromWrongThread();
        }
#endif
    }

private:
    [[noreturn]] static void failFromWrongThread();

    std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace platform::runtime

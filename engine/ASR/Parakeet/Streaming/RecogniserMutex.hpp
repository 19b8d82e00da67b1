#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace tessaro {

// The lock of a streaming recogniser. Callbacks run while an operation holds
// it, so a callback that calls back into the recogniser would deadlock: that
// re-entry throws std::logic_error instead.
class RecogniserMutex {
public:
    void lock();
    void unlock();

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

}  // namespace tessaro

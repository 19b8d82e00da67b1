#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tessaro {

// One thread on which the repeating timers of all stall watchdogs tick, one
// tick at a time.
class WatchdogQueue {
public:
    using TimerId = std::uint64_t;

    static WatchdogQueue& shared();

    // Ticks first after `interval`, then every `interval`, until cancelled.
    TimerId schedule(std::chrono::nanoseconds interval, std::function<void()> tick);
    // After this returns the timer never starts another tick.
    void cancel(TimerId id);

    ~WatchdogQueue();

private:
    WatchdogQueue();
    void run();

    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::chrono::nanoseconds interval;
        std::function<void()> tick;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<TimerId, Timer> timers_;
    TimerId nextId_ = 1;
    // When the waiting thread wakes by itself; the least time while it is not waiting.
    std::chrono::steady_clock::time_point wakeAt_ = std::chrono::steady_clock::time_point::min();
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tessaro

/*
 * Runs every scheduled watchdog tick on one background thread, which is started with the
 * process-wide queue. schedule and cancel edit a map of timers under the mutex. run sleeps until
 * the earliest due time, advances that timer by its interval, and calls its tick with the lock
 * released, so a tick may itself schedule or cancel. wakeAt_ lets schedule skip the notify when
 * the thread will wake early enough anyway.
 */
#include "engine/Shared/Download/WatchdogQueue.hpp"

#include <algorithm>

namespace tessaro {

WatchdogQueue& WatchdogQueue::shared() {
    static WatchdogQueue queue;
    return queue;
}

WatchdogQueue::WatchdogQueue() : thread_([this] { run(); }) {}

WatchdogQueue::~WatchdogQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

WatchdogQueue::TimerId WatchdogQueue::schedule(std::chrono::nanoseconds interval, std::function<void()> tick) {
    std::lock_guard lock(mutex_);
    const TimerId id = nextId_++;
    const auto due = std::chrono::steady_clock::now() + interval;
    timers_[id] = Timer{due, interval, std::move(tick)};
    // A download starts one of these each time: waking the thread for a timer
    // it would look at in time anyway costs every download a switch.
    if (due < wakeAt_) wake_.notify_all();
    return id;
}

void WatchdogQueue::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

void WatchdogQueue::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (timers_.empty()) {
            wakeAt_ = std::chrono::steady_clock::time_point::max();
            wake_.wait(lock);
            // While the thread is awake, wakeAt_ is min, so schedule never notifies; the loop
            // rescans timers_ before it waits again.
            wakeAt_ = std::chrono::steady_clock::time_point::min();
            continue;
        }
        const auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
            return a.second.due < b.second.due;
        });
        if (const auto due = next->second.due; std::chrono::steady_clock::now() < due) {
            wakeAt_ = due;
            wake_.wait_until(lock, due);
            wakeAt_ = std::chrono::steady_clock::time_point::min();
            continue;
        }
        // The next due time counts from the last one, not from now. With due 10 s, interval 2 s
        // and the tick running at 13 s, the next tick is due at 12 s and fires on the next pass.
        next->second.due += next->second.interval;
        const auto tick = next->second.tick;
        lock.unlock();
        tick();
        lock.lock();
    }
}

}  // namespace tessaro

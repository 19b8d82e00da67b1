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
    timers_[id] = Timer{std::chrono::steady_clock::now() + interval, interval, std::move(tick)};
    wake_.notify_all();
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
            wake_.wait(lock);
            continue;
        }
        const auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
            return a.second.due < b.second.due;
        });
        if (const auto due = next->second.due; std::chrono::steady_clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        next->second.due += next->second.interval;
        const auto tick = next->second.tick;
        lock.unlock();
        tick();
        lock.lock();
    }
}

}  // namespace tessaro

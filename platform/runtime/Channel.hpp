#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace platform::runtime {

// An unbounded queue from any number of producers to one consumer, in place
// of an asynchronous stream. `push` never waits for the consumer; once the
// channel is closed, pushed values are dropped and the consumer drains what
// was pushed before.
template <class T>
class Channel {
public:
    // Dropped, and false, once the channel is closed.
    bool push(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            values_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Waits for the next value; none once the channel is closed and drained,
    // or when `stop` is requested while waiting.
    std::optional<T> next(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait(lock, stop, [this] { return !values_.empty() || closed_; })) return std::nullopt;
        if (values_.empty()) return std::nullopt;
        T value = std::move(values_.front());
        values_.pop_front();
        return value;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> values_;
    bool closed_ = false;
};

}  // namespace platform::runtime

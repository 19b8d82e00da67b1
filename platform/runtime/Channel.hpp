#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace platform::runtime {

// An unbounded queue from any number of producers to one consumer, in place
// of an asynchronous stream. `push` never waits for the consumer; once the
// channel is closed, pushed values are dropped and the consumer drains what
// was pushed before. A channel closed with an error rethrows it from `next`
// once the buffered values are taken.
template <class T>
class Channel {
public:
    // The consumer end as an owner: releasing it closes the channel, so a
    // producer learns that nobody reads any more.
    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                release();
                channel_ = std::move(other.channel_);
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { release(); }

        std::optional<T> next(std::stop_token stop = {}) { return channel_->next(std::move(stop)); }

    private:
        void release() {
            if (channel_) std::exchange(channel_, nullptr)->close();
        }

        std::shared_ptr<Channel> channel_;
    };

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

    void close() { closeWith(nullptr); }

    // The error is kept only by the first close.
    void close(std::exception_ptr error) { closeWith(std::move(error)); }

    // Runs once when the channel closes (or at once if it has), on the thread
    // that closes it. It must not wait for the producer.
    void onTermination(std::function<void()> callback) {
        {
            std::lock_guard lock(mutex_);
            if (!closed_) {
                onTermination_ = std::move(callback);
                return;
            }
        }
        if (callback) callback();
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Waits for the next value; none once the channel is closed and drained,
    // or when `stop` is requested while waiting. A closing error is thrown
    // (every time) in place of none.
    std::optional<T> next(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait(lock, stop, [this] { return !values_.empty() || closed_; })) return std::nullopt;
        if (values_.empty()) {
            if (error_) std::rethrow_exception(error_);
            return std::nullopt;
        }
        T value = std::move(values_.front());
        values_.pop_front();
        return value;
    }

private:
    void closeWith(std::exception_ptr error) {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            error_ = std::move(error);
            callback = std::move(onTermination_);
        }
        ready_.notify_all();
        if (callback) callback();
    }

    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> values_;
    bool closed_ = false;
    std::exception_ptr error_;
    std::function<void()> onTermination_;
};

}  // namespace platform::runtime

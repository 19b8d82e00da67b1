#pragma once

#include "platform/runtime/ThreadPool.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

namespace tessaro {

// A group of blocking tasks on their own worker threads whose results are
// collected in the order they finish. Tasks see the group's stop token, which
// is requested when the caller's token is, and by cancelAll. The group never
// goes away with a task still running.
template <class Result>
class WindowTaskGroup {
public:
    WindowTaskGroup(std::size_t threads, std::stop_token outer)
        : link_(outer, [this] { stop_.request_stop(); }), pool_(threads) {}
    ~WindowTaskGroup() { cancelAll(); }
    WindowTaskGroup(const WindowTaskGroup&) = delete;
    WindowTaskGroup& operator=(const WindowTaskGroup&) = delete;

    void add(std::function<Result(std::stop_token)> task) {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        pool_.submit([this, task = std::move(task)] {
            Outcome outcome;
            try {
                outcome = task(stop_.get_token());
            } catch (...) {
                outcome = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            finished_.push_back(std::move(outcome));
            --running_;
            changed_.notify_all();
        });
    }

    // Waits for the earliest-finished task not yet collected; its exception is rethrown.
    Result next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !finished_.empty(); });
        Outcome outcome = std::move(finished_.front());
        finished_.pop_front();
        lock.unlock();
        if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
        return std::move(std::get<Result>(outcome));
    }

    // Requests every task to stop and waits until none is running.
    void cancelAll() {
        stop_.request_stop();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return running_ == 0; });
    }

private:
    using Outcome = std::variant<Result, std::exception_ptr>;

    std::stop_source stop_;
    std::stop_callback<std::function<void()>> link_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Outcome> finished_;
    std::size_t running_ = 0;
    platform::runtime::ThreadPool pool_;
};

}  // namespace tessaro

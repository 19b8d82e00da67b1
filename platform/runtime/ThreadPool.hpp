#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace platform::runtime {

// Worker threads for blocking calls. Jobs start in submission order; a job's
// result or exception arrives through its future.
class ThreadPool {
public:
    // Zero threads means one per processor the process may use.
    explicit ThreadPool(std::size_t threadCount = 0);
    // Runs every job already submitted, then joins the workers.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    std::size_t threadCount() const { return workers_.size(); }

    template <class F>
    std::future<std::invoke_result_t<F&>> submit(F job) {
        using Result = std::invoke_result_t<F&>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        auto future = task->get_future();
        enqueue([task] { (*task)(); });
        return future;
    }

    // Runs body(index) for every index in [0, count): the calling thread takes
    // indices too, so the loop finishes even when every worker is busy. Returns
    // when all indices have run; rethrows the first exception a body threw.
    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

private:
    void enqueue(std::function<void()> job);
    void workLoop();

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace platform::runtime

/*
 * Runs queued jobs on worker threads that share one mutex-guarded deque and condition variable.
 * enqueue appends a job and wakes one worker, and workLoop pops jobs in order and runs each
 * outside the lock. parallelFor spreads indices over helper jobs and the calling thread through a
 * shared counter, then blocks until every index is done. The destructor sets stopping_, wakes
 * every worker and joins them.
 */
#include "platform/runtime/ThreadPool.hpp"

#include "platform/runtime/UsableProcessors.hpp"

#include <algorithm>
#include <atomic>
#include <exception>

namespace platform::runtime {

ThreadPool::ThreadPool(std::size_t threadCount) {
    if (threadCount == 0) {
        // Zero asks for usableProcessorCount(), which never returns less than one.
        threadCount = usableProcessorCount();
    }
    workers_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        // workers_ is declared after the mutex, condition and queue, so those exist before any
        // thread starts.
        workers_.emplace_back([this] { workLoop(); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that a worker between its predicate check and its wait cannot miss
        // the wake-up.
        stopping_ = true;
    }
    available_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
}

void ThreadPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    available_.notify_one();
}

namespace {

// Shared by the caller and the helpers of one parallelFor; helpers that start
// after the loop ended find no index left and never touch the body.
struct ParallelLoop {
    const std::function<void(std::size_t)>* body = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::exception_ptr error;

    void work() {
        for (;;) {
            // Each index goes to exactly one thread; a counter value past count just ends that
            // thread's share.
            const std::size_t index = next.fetch_add(1);
            if (index >= count) return;
            std::exception_ptr failure;
            try {
                (*body)(index);
            } catch (...) {
                failure = std::current_exception();
            }
            // done counts finished indices, failed or not, so the waiting caller is always
            // released; only the first failure is kept.
            std::lock_guard lock(mutex);
            if (failure && !error) error = failure;
            if (++done == count) finished.notify_all();
        }
    }
};

}  // namespace

void ThreadPool::parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    auto loop = std::make_shared<ParallelLoop>();
    loop->body = &body;
    loop->count = count;
    // The caller takes a share itself, so at most count-1 helpers are queued: count 5 with 8
    // workers queues 4.
    const std::size_t helpers = std::min(workers_.size(), count - 1);
    for (std::size_t i = 0; i < helpers; ++i) enqueue([loop] { loop->work(); });
    loop->work();
    std::unique_lock lock(loop->mutex);
    loop->finished.wait(lock, [&] { return loop->done == loop->count; });
    if (loop->error) std::rethrow_exception(loop->error);
}

void ThreadPool::workLoop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            available_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace platform::runtime

/*
 * Exercises ThreadPool. submit returns a std::future for each job, and a job's exception is
 * confined to that future. Destruction runs every job already submitted. parallelFor calls its
 * function once per index. It still finishes when all workers are busy, by running indices on the
 * caller. A failure is rethrown only after every index has run.
 */
#include "platform/runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using platform::runtime::ThreadPool;

TEST(ThreadPoolTest, JobsRunOnWorkersAndDeliverTheirResults) {
    ThreadPool pool(4);
    EXPECT_EQ(pool.threadCount(), 4u);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 100; ++i) {
        results.push_back(pool.submit([i] { return i * i; }));
    }
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(results[i].get(), i * i);
    }
    const auto worker = pool.submit([] { return std::this_thread::get_id(); }).get();
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(ThreadPoolTest, AThrowingJobFailsOnlyItsOwnFuture) {
    ThreadPool pool(1);
    // With a single worker both jobs run in order on it, so the failure must not stop the next
    // job.
    auto failing = pool.submit([]() -> int { throw std::runtime_error("disk on fire"); });
    auto fine = pool.submit([] { return 3; });
    EXPECT_THROW(
        {
            try {
                failing.get();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "disk on fire");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(fine.get(), 3);
}

TEST(ThreadPoolTest, DestructionRunsEveryJobAlreadySubmitted) {
    std::atomic<int> finished = 0;
    {
        // The pool is destroyed right after the submits, while jobs may still be queued; a count
        // of 200 shows none was discarded.
        ThreadPool pool(2);
        for (int i = 0; i < 200; ++i) {
            (void)pool.submit([&finished] { ++finished; });
        }
    }
    EXPECT_EQ(finished.load(), 200);
}

TEST(ThreadPoolTest, ParallelForRunsEveryIndexOnce) {
    ThreadPool pool(3);
    std::vector<std::atomic<int>> seen(1000);
    pool.parallelFor(seen.size(), [&](std::size_t index) { ++seen[index]; });
    for (const auto& count : seen) EXPECT_EQ(count.load(), 1);
    // A count of zero must not call the function.
    pool.parallelFor(0, [](std::size_t) { FAIL(); });
}

TEST(ThreadPoolTest, ParallelForFinishesOnTheCallerWhenEveryWorkerIsBusy) {
    ThreadPool pool(1);
    std::promise<void> release;
    // The only worker blocks on the gate, which opens only after parallelFor returns. Every index
    // must therefore run on the calling thread, or the call would never return.
    auto blocked = pool.submit([gate = release.get_future().share()] { gate.wait(); });
    std::atomic<int> ran = 0;
    pool.parallelFor(50, [&](std::size_t) { ++ran; });
    EXPECT_EQ(ran.load(), 50);
    release.set_value();
    blocked.get();
}

TEST(ThreadPoolTest, ParallelForRethrowsTheFirstFailureAfterEveryIndexRan) {
    ThreadPool pool(2);
    std::atomic<int> ran = 0;
    EXPECT_THROW(pool.parallelFor(20,
                                  [&](std::size_t index) {
                                      ++ran;
                                      // A failing index must not stop the others: all 20 still run
                                      // before the throw.
                                      if (index == 7) throw std::runtime_error("index 7");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 20);
}

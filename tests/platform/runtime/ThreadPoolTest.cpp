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
        ThreadPool pool(2);
        for (int i = 0; i < 200; ++i) {
            (void)pool.submit([&finished] { ++finished; });
        }
    }
    EXPECT_EQ(finished.load(), 200);
}

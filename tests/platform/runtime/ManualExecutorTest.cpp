#include "platform/runtime/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using platform::runtime::ManualExecutor;

namespace {

using Log = std::vector<std::pair<std::string, double>>;

// Work that notes its name and the virtual uptime it ran at.
auto noting(Log& log, ManualExecutor& executor, std::string name) {
    return [&log, &executor, name] { log.emplace_back(name, executor.clock().uptime()); };
}

// Posts to the executor when destroyed, as dropped work owning a task might.
struct PostsWhenDestroyed {
    ManualExecutor& executor;
    ~PostsWhenDestroyed() { executor.post([] {}); }
};

}  // namespace

TEST(ManualExecutorTest, TimersFireInTimeOrderWithTheClockAtTheirDueTime) {
    ManualExecutor executor;
    Log log;
    executor.postAfter(2.0, noting(log, executor, "late"));
    executor.postAfter(0.5, noting(log, executor, "early"));
    executor.postAfter(1.0, noting(log, executor, "tie-first"));
    executor.postAfter(1.0, noting(log, executor, "tie-second"));

    executor.advance(0.4);
    EXPECT_TRUE(log.empty());
    executor.advance(1.1);
    EXPECT_EQ(log, (Log{{"early", 0.5}, {"tie-first", 1.0}, {"tie-second", 1.0}}));
    EXPECT_EQ(executor.clock().uptime(), 1.5);

    executor.advance(10);
    EXPECT_EQ(log.back(), (std::pair<std::string, double>{"late", 2.0}));
    EXPECT_EQ(executor.clock().uptime(), 11.5);
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST(ManualExecutorTest, WorkPostedByDueWorkRunsWithinTheSameAdvance) {
    ManualExecutor executor;
    Log log;
    executor.postAfter(1.0, [&] {
        noting(log, executor, "timer")();
        executor.postAfter(0.5, noting(log, executor, "follow-up"));
        executor.post(noting(log, executor, "posted"));
        executor.postAfter(5.0, noting(log, executor, "beyond"));
    });
    executor.advance(2.0);
    EXPECT_EQ(log, (Log{{"timer", 1.0}, {"posted", 1.0}, {"follow-up", 1.5}}));
    EXPECT_EQ(executor.pendingCount(), 1u);
}

TEST(ManualExecutorTest, NegativeDelaysRunAsZeroInPostingOrder) {
    for (const double delay : {-1.0, -std::numeric_limits<double>::infinity(), std::nan(""), 0.0}) {
        SCOPED_TRACE(delay);
        ManualExecutor executor;
        Log log;
        executor.post(noting(log, executor, "before"));
        executor.postAfter(delay, noting(log, executor, "delayed"));
        executor.post(noting(log, executor, "after"));
        executor.runUntilIdle();
        EXPECT_EQ(log, (Log{{"before", 0.0}, {"delayed", 0.0}, {"after", 0.0}}));
    }
}

TEST(ManualExecutorTest, PostsFromEightThreadsRunInEachThreadsOrder) {
    constexpr int threads = 8;
    constexpr int postsPerThread = 500;
    ManualExecutor executor;
    std::vector<std::vector<int>> received(threads);
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < postsPerThread; ++i) {
                executor.post([&received, t, i] { received[t].push_back(i); });
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    executor.runUntilIdle();
    std::vector<int> expected(postsPerThread);
    for (int i = 0; i < postsPerThread; ++i) {
        expected[i] = i;
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(received[t], expected) << "thread " << t;
    }
}

TEST(ManualExecutorTest, RunUntilWaitsForWorkPostedFromAnotherThread) {
    ManualExecutor executor;
    bool delivered = false;
    std::thread worker([&] { executor.post([&] { delivered = true; }); });
    executor.runUntil([&] { return delivered; });
    worker.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(executor.clock().uptime(), 0.0);
}

TEST(ManualExecutorTest, StoppingDropsPendingWorkAndEverythingPostedLater) {
    ManualExecutor executor;
    auto owned = std::make_shared<int>(0);
    bool ran = false;
    executor.post([&ran, owned] { ran = true; });
    executor.postAfter(1.0, [owner = std::make_shared<PostsWhenDestroyed>(executor)] {});
    executor.stop();
    executor.post([&ran, owned] { ran = true; });
    executor.postAfter(-1, [&ran] { ran = true; });

    executor.advance(5);
    EXPECT_FALSE(ran);
    EXPECT_EQ(owned.use_count(), 1) << "dropped work must be released";
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST(ManualExecutorTest, ContinuousWorkAlsoFallsDueThroughASuspend) {
    ManualExecutor executor;
    Log log;
    executor.postAfterContinuous(2.0, noting(log, executor, "continuous"));
    executor.postAfter(2.0, noting(log, executor, "uptime"));
    executor.postAfterContinuous(5.0, noting(log, executor, "continuous-later"));

    executor.advance(0.5);
    executor.clock().suspend(1.5);  // 2 s have passed on the continuous clock
    executor.runUntilIdle();
    EXPECT_EQ(log, (Log{{"continuous", 0.5}}));

    executor.advance(1.5);
    executor.clock().suspend(10);
    executor.runUntilIdle();
    EXPECT_EQ(log, (Log{{"continuous", 0.5}, {"uptime", 2.0}, {"continuous-later", 2.0}}));
}

TEST(ManualExecutorTest, ContinuousAndUptimeWorkKeepPostingOrderWhenDueTogether) {
    ManualExecutor executor;
    Log log;
    executor.postAfter(1.0, noting(log, executor, "first"));
    executor.postAfterContinuous(1.0, noting(log, executor, "second"));
    executor.postAfter(1.0, noting(log, executor, "third"));
    executor.advance(1.0);
    EXPECT_EQ(log, (Log{{"first", 1.0}, {"second", 1.0}, {"third", 1.0}}));
}

TEST(ManualExecutorTest, ContinuousWorkPostedAfterASuspendCountsFromThen) {
    ManualExecutor executor;
    Log log;
    executor.clock().suspend(7);
    executor.postAfterContinuous(1.0, noting(log, executor, "after"));
    executor.advance(0.9);
    EXPECT_TRUE(log.empty());
    executor.advance(0.1);
    EXPECT_EQ(log, (Log{{"after", 1.0}}));
}

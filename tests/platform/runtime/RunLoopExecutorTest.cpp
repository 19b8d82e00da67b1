/*
 * Exercises RunLoopExecutor with real threads and timers. It checks four behaviours: posts from
 * many threads keep each poster's order, timers run by due time after immediate work, a stop from
 * another thread ends run() and drops pending work on the loop thread, and coroutine tasks resume
 * on the loop thread after sleeping and offloading. Each test ends run() through stop(), called
 * either from work on the loop or from another thread. So run() has returned before the assertions
 * read the shared vectors.
 */
#include "platform/runtime/RunLoopExecutor.hpp"
#include "platform/runtime/Task.hpp"
#include "platform/runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace platform::runtime;

// Real threads and real timers; only the order of events is checked, never
// how long anything took.

TEST(RunLoopExecutorTest, PostsFromEightThreadsRunInEachThreadsOrder) {
    constexpr int threads = 8;
    constexpr int postsPerThread = 500;
    RunLoopExecutor executor;
    std::vector<std::vector<int>> received(threads);
    // The coordinator posts the final stop only after joining every poster. All 4000 posts are
    // therefore queued ahead of the stop, and run() on this thread drains them before returning.
    std::thread coordinator([&] {
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < postsPerThread; ++i) {
                    // Each vector is touched only by work running on the loop thread, so no lock
                    // is needed. Only per-thread order is checked, because posts from different
                    // threads may interleave.
                    executor.post([&received, t, i] { received[t].push_back(i); });
                }
            });
        }
        for (auto& poster : posters) {
            poster.join();
        }
        executor.post([&] { executor.stop(); });
    });
    executor.run();
    coordinator.join();

    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(received[t].size(), static_cast<std::size_t>(postsPerThread)) << "thread " << t;
        for (int i = 0; i < postsPerThread; ++i) {
            ASSERT_EQ(received[t][i], i) << "thread " << t;
        }
    }
}

TEST(RunLoopExecutorTest, TimersRunInDueOrderAfterImmediateWork) {
    RunLoopExecutor executor;
    std::vector<std::string> order;
    // The timers are posted in reverse due order: 0.03, then 0.01, then -1. The expected order
    // shows they run by due time, not posting order, and a negative delay counts as already due.
    executor.postAfter(0.03, [&] {
        order.push_back("third");
        executor.stop();
    });
    executor.postAfter(0.01, [&] { order.push_back("second"); });
    executor.postAfter(-1, [&] { order.push_back("first"); });
    executor.run();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
}

namespace {

// Notes the thread that destroys it: dropped work may own tasks, which must
// not be freed on a foreign thread.
struct DestroyedOn {
    std::thread::id& thread;
    ~DestroyedOn() { thread = std::this_thread::get_id(); }
};

}  // namespace

TEST(RunLoopExecutorTest, StopFromAnotherThreadEndsTheLoopAndDropsWorkOnTheLoopThread) {
    RunLoopExecutor executor;
    auto owned = std::make_shared<int>(0);
    std::thread::id droppedOn;
    bool ranLater = false;
    // The hour-long timer never fires during the test, but its closure holds a second reference to
    // owned and the probe. A use_count of 1 afterwards shows the closure was destroyed, and
    // droppedOn shows on which thread.
    executor.postAfter(3600, [owned, probe = std::make_shared<DestroyedOn>(droppedOn)] {});
    std::thread stopper([&] {
        // The stop comes before the post, so the test expects that post to run in neither call to
        // run().
        executor.stop();
        executor.post([&ranLater] { ranLater = true; });
    });
    executor.run();
    stopper.join();
    executor.run();  // already stopped: returns at once
    EXPECT_FALSE(ranLater);
    // Only the local reference remains, so the dropped timer's captures were released.
    EXPECT_EQ(owned.use_count(), 1);
    EXPECT_EQ(droppedOn, std::this_thread::get_id());
}

TEST(RunLoopExecutorTest, TasksSleepOffloadAndResumeOnTheLoopThread) {
    RunLoopExecutor executor;
    ThreadPool pool(1);
    std::vector<std::thread::id> resumedOn;
    auto flow = [](RunLoopExecutor& executor, ThreadPool& pool, std::vector<std::thread::id>& resumedOn) -> Task<int> {
        co_await sleepFor(0.001);
        resumedOn.push_back(std::this_thread::get_id());
        const int value = co_await runOnWorker(pool, [] { return 5; });
        resumedOn.push_back(std::this_thread::get_id());
        executor.stop();
        co_return value;
    };
    // spawn only schedules the task, so nothing in flow runs until run() turns the loop.
    const auto handle = spawn(executor, flow(executor, pool, resumedOn));
    executor.run();

    EXPECT_EQ(handle.result(), 5);
    // Both resumptions, after the sleep and after the worker call, must land on the loop thread.
    EXPECT_EQ(resumedOn, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

TEST(RunLoopExecutorTest, ContinuousTimersRunInDueOrderAmongOtherTimers) {
    RunLoopExecutor executor;
    std::vector<std::string> order;
    // Due times are 0.01 on uptime, then 0.03 and 0.05 on the continuous clock. With no suspension
    // in between, the two kinds of timer are expected to merge into one due-time order.
    executor.postAfterContinuous(0.03, [&] { order.push_back("continuous"); });
    executor.postAfter(0.01, [&] { order.push_back("uptime"); });
    executor.postAfterContinuous(0.05, [&] {
        order.push_back("last");
        executor.stop();
    });
    executor.run();
    EXPECT_EQ(order, (std::vector<std::string>{"uptime", "continuous", "last"}));
}

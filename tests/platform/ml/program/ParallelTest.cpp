// The backend's parallel loops inside and outside a prediction's session.
#include "platform/ml/mil/Parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace platform::ml::mil;

namespace {

class ParallelTest : public ::testing::Test {
protected:
    void TearDown() override { setThreadCount(defaultThreadCount()); }
};

// Loops of many sizes, each index counted; true when every one ran once.
bool runLoops(int loops) {
    bool exact = true;
    for (int loop = 0; loop < loops; ++loop) {
        const std::size_t count = static_cast<std::size_t>(loop % 37);
        std::vector<std::atomic<int>> hits(count);
        parallelFor(count, count * kWorkPerThread, [&](std::size_t index) { hits[index].fetch_add(1); });
        for (const auto& hit : hits) exact = exact && hit.load() == 1;
    }
    return exact;
}

TEST_F(ParallelTest, EveryIndexRunsOnceWithAndWithoutASession) {
    for (std::size_t threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        setThreadCount(threads);
        EXPECT_TRUE(runLoops(100));
        const ParallelSession session;
        EXPECT_TRUE(runLoops(300));
    }
}

TEST_F(ParallelTest, AThrowingBodyFailsItsLoopOnlyAfterTheOthersRan) {
    setThreadCount(3);
    const ParallelSession session;
    std::vector<std::atomic<int>> hits(40);
    EXPECT_THROW(parallelFor(hits.size(), hits.size() * kWorkPerThread,
                             [&](std::size_t index) {
                                 hits[index].fetch_add(1);
                                 if (index == 7) throw std::runtime_error("failed");
                             }),
                 std::runtime_error);
    for (const auto& hit : hits) EXPECT_EQ(hit.load(), 1);
    EXPECT_TRUE(runLoops(50));
}

TEST_F(ParallelTest, ALoopInsideABodyRunsOnThatBodysThread) {
    setThreadCount(3);
    const ParallelSession session;
    std::atomic<int> inner{0};
    std::atomic<bool> sameThread{true};
    parallelFor(6, 6 * kWorkPerThread, [&](std::size_t) {
        const auto outer = std::this_thread::get_id();
        parallelFor(5, 5 * kWorkPerThread, [&](std::size_t) {
            inner.fetch_add(1);
            if (std::this_thread::get_id() != outer) sameThread = false;
        });
    });
    EXPECT_EQ(inner.load(), 30);
    EXPECT_TRUE(sameThread.load());
}

// Two threads in all, so one pool thread for four sessions: the sessions
// whose helper cannot start do their loops alone.
TEST_F(ParallelTest, SessionsOnSeveralThreadsFinishWhenThePoolIsTaken) {
    setThreadCount(2);
    std::atomic<int> exact{0};
    std::vector<std::thread> predictions;
    for (int i = 0; i < 4; ++i) {
        predictions.emplace_back([&] {
            const ParallelSession session;
            if (runLoops(200)) exact.fetch_add(1);
        });
    }
    for (auto& prediction : predictions) prediction.join();
    EXPECT_EQ(exact.load(), 4);
}

TEST_F(ParallelTest, TheThreadCountChangesBetweenSessions) {
    for (std::size_t threads : {3, 1, 2}) {
        setThreadCount(threads);
        EXPECT_EQ(threadCount(), threads);
        const ParallelSession session;
        EXPECT_TRUE(runLoops(30));
    }
}

// The threads that ran a loop's bodies.
std::set<std::thread::id> threadsOf(std::size_t count, std::size_t work) {
    std::mutex mutex;
    std::set<std::thread::id> seen;
    parallelFor(count, work, [&](std::size_t) {
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
    });
    return seen;
}

TEST_F(ParallelTest, ALoopGetsOneThreadPerShareOfWork) {
    struct Case {
        std::size_t count, work, threads, expected;
    };
    const Case cases[] = {
        {64, 0, 8, 1},
        {64, 2 * kWorkPerThread - 1, 8, 1},
        {64, 2 * kWorkPerThread, 8, 2},
        {64, 100 * kWorkPerThread, 8, 8},
        {3, 100 * kWorkPerThread, 8, 3},
        {64, 100 * kWorkPerThread, 1, 1},
        {0, 100 * kWorkPerThread, 8, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(threadsFor(c.count, c.work, c.threads), c.expected) << c.count << " " << c.work << " " << c.threads;
    }
    // A matrix-vector product reads each weight once and shares well; a
    // product of as many multiply-adds over few columns does not.
    EXPECT_EQ(threadsFor(64, 2 * kJoinedWorkPerThread, 8, kJoinedWorkPerThread), 2u);
    EXPECT_EQ(threadsFor(8, productWork(1, 2560, 640), 8), 8u);
    EXPECT_EQ(threadsFor(2, productWork(258, 32, 256), 8), 1u);
    EXPECT_EQ(threadsFor(8, productWork(188, 4096, 1024), 8), 8u);
}

TEST_F(ParallelTest, ASmallLoopRunsOnTheCallingThreadAndABigOneOnAtMostItsShare) {
    setThreadCount(4);
    {
        const ParallelSession session;
        // No helper joins for a loop that is not worth it...
        EXPECT_EQ(threadsOf(256, kWorkPerThread), std::set{std::this_thread::get_id()});
        EXPECT_LE(threadsOf(256, 2 * kWorkPerThread).size(), 2u);
        // ...and once joined, a loop still gets no more threads than its share.
        for (int repeat = 0; repeat < 20; ++repeat) {
            EXPECT_EQ(threadsOf(256, kJoinedWorkPerThread), std::set{std::this_thread::get_id()});
            EXPECT_LE(threadsOf(256, 2 * kJoinedWorkPerThread).size(), 2u);
        }
    }
    setThreadCount(1);
    const ParallelSession session;
    EXPECT_EQ(threadsOf(256, 100 * kWorkPerThread), std::set{std::this_thread::get_id()});
}

}  // namespace

// The backend's parallel loops inside and outside a prediction's session.
#include "platform/ml/mil/Parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace platform::ml::mil;

namespace {

class ParallelTest : public ::testing::Test {
protected:
    void TearDown() override { setThreadCount(std::thread::hardware_concurrency()); }
};

// Loops of many sizes, each index counted; true when every one ran once.
bool runLoops(int loops) {
    bool exact = true;
    for (int loop = 0; loop < loops; ++loop) {
        const std::size_t count = static_cast<std::size_t>(loop % 37);
        std::vector<std::atomic<int>> hits(count);
        parallelFor(count, [&](std::size_t index) { hits[index].fetch_add(1); });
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
    EXPECT_THROW(parallelFor(hits.size(),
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
    parallelFor(6, [&](std::size_t) {
        const auto outer = std::this_thread::get_id();
        parallelFor(5, [&](std::size_t) {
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

}  // namespace

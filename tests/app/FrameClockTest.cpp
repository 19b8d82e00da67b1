/*
 * Checks that a frame clock ticks every sixtieth of a second while subscribed: 0.05 s gives three
 * frames, at 1/60 and 3/60, and after cancel a further second adds none and leaves no work queued.
 */
#include "app/FrameClock.hpp"
#include "platform/runtime/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace quenly;

TEST(FrameClockTest, TicksSixtyTimesASecondWhileListenedTo) {
    platform::runtime::ManualExecutor executor;
    FrameClock clock(executor, executor.clock());
    std::vector<double> frames;
    auto listening = clock.subscribe([&] { frames.push_back(clock.now()); });
    executor.advance(0.05);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_NEAR(frames[0], 1.0 / 60, 1e-12);
    EXPECT_NEAR(frames[2], 3.0 / 60, 1e-12);
    listening.cancel();
    executor.advance(1);
    EXPECT_EQ(frames.size(), 3u);
    EXPECT_EQ(executor.pendingCount(), 0u);
}

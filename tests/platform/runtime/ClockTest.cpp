#include "platform/runtime/Clock.hpp"
#include "platform/runtime/ManualClock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using platform::runtime::ManualClock;
using platform::runtime::SystemClock;

TEST(SystemClockTest, ReadingsComeFromTheirKernelClocks) {
    const SystemClock clock;
    const double firstUptime = clock.uptime();
    const double continuous = clock.continuous();
    EXPECT_LE(firstUptime, clock.uptime());
    // Boot time includes every suspend, so it never trails uptime.
    EXPECT_GE(continuous, firstUptime);
    const double systemNow =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(clock.wallTime(), systemNow, 5.0);
}

TEST(ManualClockTest, AdvanceMovesAllReadingsAndSuspendLeavesUptimeBehind) {
    ManualClock clock;
    clock.setWallTime(1000);
    clock.advance(2.5);
    EXPECT_EQ(clock.uptime(), 2.5);
    EXPECT_EQ(clock.continuous(), 2.5);
    EXPECT_EQ(clock.wallTime(), 1002.5);

    clock.suspend(60);
    EXPECT_EQ(clock.uptime(), 2.5);
    EXPECT_EQ(clock.continuous(), 62.5);
    EXPECT_EQ(clock.wallTime(), 1062.5);

    clock.advanceTo(3.0);
    EXPECT_EQ(clock.uptime(), 3.0);
    EXPECT_EQ(clock.continuous(), 63.0);
}

TEST(ManualClockTest, WallTimeCanJumpBackwardsWithoutMovingMonotonicTime) {
    ManualClock clock;
    clock.setWallTime(5000);
    clock.advance(1);
    clock.setWallTime(4000);
    EXPECT_EQ(clock.wallTime(), 4000);
    EXPECT_EQ(clock.uptime(), 1);
    EXPECT_EQ(clock.continuous(), 1);
}

TEST(ManualClockTest, MonotonicReadingsNeverGoBack) {
    ManualClock clock;
    clock.advance(5);
    clock.advance(-3);
    clock.advance(std::nan(""));
    clock.suspend(-3);
    clock.advanceTo(2);
    EXPECT_EQ(clock.uptime(), 5);
    EXPECT_EQ(clock.continuous(), 5);
    EXPECT_EQ(clock.wallTime(), 5);
}

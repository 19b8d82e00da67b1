/*
 * Checks the three transition kinds: an ease-out with a start and a delay, a spring, and a still
 * value. Each is checked by its value at chosen times and by whether it is still running.
 */
#include "app/OverlayTransition.hpp"

#include "app/FrameClock.hpp"
#include "app/Spring.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quenly;

TEST(OverlayTransitionTest, AnEaseOutWaitsItsDelayThenSlowsIntoItsEnd) {
    // Runs from 0 to 1, starting at 10, with a 0.12 delay, so it holds at 0 until 10.12 and
    // reaches 1 at 10 + 0.12 + 0.2 = 10.32.
    const auto fade = OverlayTransition::easeOut(0, 1, 10, 0.2, 0.12);
    EXPECT_EQ(fade.valueAt(9), 0);
    EXPECT_EQ(fade.valueAt(10.12), 0);
    // Past half its value at half its time: it slows towards the end.
    EXPECT_GT(fade.valueAt(10.22), 0.5);
    EXPECT_LT(fade.valueAt(10.22), 1);
    EXPECT_DOUBLE_EQ(fade.valueAt(10.32), 1);
    EXPECT_DOUBLE_EQ(fade.valueAt(100), 1);
    EXPECT_TRUE(fade.isRunning(10.3));
    // Running ends within one frame interval after the end time.
    EXPECT_FALSE(fade.isRunning(10.32 + FrameClock::frameInterval));
}

TEST(OverlayTransitionTest, ASpringFollowsItsCurveAndSettlesOnItsEnd) {
    // Runs from 2 to 4, starting at 0, with spring parameters 0.12 and 1. Its value is the start
    // plus the 2-unit span times the matching Spring's progress, landing exactly on 4 at the
    // settling time.
    const auto spring = OverlayTransition::spring(2, 4, 0, 0.12, 1);
    const Spring curve{0.12, 1};
    EXPECT_DOUBLE_EQ(spring.valueAt(0.05), 2 + 2 * curve.progress(0.05));
    EXPECT_EQ(spring.valueAt(curve.settlingTime()), 4);
    EXPECT_TRUE(spring.isRunning(curve.settlingTime() - 0.01));
    EXPECT_FALSE(spring.isRunning(curve.settlingTime() + FrameClock::frameInterval));
    // Under-damped, it passes its end on the way.
    const auto bouncy = OverlayTransition::spring(0, 1, 0, 0.42, 0.58);
    double highest = 0;
    for (double t = 0; t < 1; t += 0.01) highest = std::max(highest, bouncy.valueAt(t));
    EXPECT_GT(highest, 1);
}

TEST(OverlayTransitionTest, AStillValueNeverRuns) {
    // A still value holds at any time and never runs.
    const auto still = OverlayTransition::still(0.5);
    EXPECT_EQ(still.valueAt(0), 0.5);
    EXPECT_EQ(still.valueAt(1e9), 0.5);
    EXPECT_FALSE(still.isRunning(0));
}

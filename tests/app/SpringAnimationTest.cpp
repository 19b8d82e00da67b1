/*
 * Runs a SpringAnimation on a ManualExecutor's virtual clock. The value follows the spring curve
 * frame by frame. Once it settles, it stops and leaves nothing scheduled. While the reduced-motion
 * callback returns true, it jumps straight to the new target.
 */
#include "app/SpringAnimation.hpp"
#include "platform/runtime/ManualExecutor.hpp"

#include <gtest/gtest.h>

using namespace quenly;

TEST(SpringAnimationTest, FollowsTheSpringOnVirtualTimeAndJumpsUnderReducedMotion) {
    platform::runtime::ManualExecutor executor;
    FrameClock clock(executor, executor.clock());
    bool reduces = false;
    int steps = 0;
    SpringAnimation value(clock, Spring{0.25, 0.7}, 0, [&] { return reduces; }, [&] { ++steps; });
    value.setTarget(1);
    executor.advance(0.1);
    EXPECT_NEAR(value.value(), (Spring{0.25, 0.7}.progress(0.1)), 1e-9);
    // The step callback counts frames, so 0.1 s of virtual time must drive at least six of them.
    EXPECT_GE(steps, 6);
    executor.advance(1);
    EXPECT_EQ(value.value(), 1);
    EXPECT_FALSE(value.isRunning());
    EXPECT_EQ(executor.pendingCount(), 0u);

    reduces = true;
    value.setTarget(0);
    EXPECT_EQ(value.value(), 0);
    EXPECT_FALSE(value.isRunning());
}

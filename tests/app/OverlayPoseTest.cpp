/*
 * Checks the overlay's revealed and collapsed poses for each collapse style. It also checks linear
 * interpolation between two poses and the timing curves used to reveal and collapse.
 */
#include "app/OverlayPose.hpp"

#include <gtest/gtest.h>

using namespace quenly;

TEST(OverlayPoseTest, FourPoses) {
    // The revealed pose is the same for each collapse style; only the collapsed pose differs.
    for (const auto collapse : {OverlayCollapse::genie, OverlayCollapse::quick, OverlayCollapse::fade})
        EXPECT_EQ(OverlayPose::of(true, collapse), (OverlayPose{1, 1, 0, 1}));
    EXPECT_EQ(OverlayPose::of(false, OverlayCollapse::genie), (OverlayPose{0.44, 0.04, 14, 0}));
    EXPECT_EQ(OverlayPose::of(false, OverlayCollapse::quick), (OverlayPose{1, 1, 5, 0}));
    EXPECT_EQ(OverlayPose::of(false, OverlayCollapse::fade), (OverlayPose{1, 1, 0, 0}));
    // Halfway between revealed {1,1,0,1} and genie-collapsed {0.44,0.04,14,0}, each field is the
    // midpoint: (1+0.44)/2 = 0.72, (1+0.04)/2 = 0.52, 14/2 = 7, and 1/2 = 0.5.
    const auto half = OverlayPose::between(OverlayPose::of(true, OverlayCollapse::genie),
                                           OverlayPose::of(false, OverlayCollapse::genie), 0.5);
    EXPECT_EQ(half, (OverlayPose{0.72, 0.52, 7, 0.5}));
}

TEST(OverlayPoseTest, RevealDeceleratesAndCollapseAccelerates) {
    const auto reveal = OverlayPose::curve(true);
    const auto collapse = OverlayPose::curve(false);
    EXPECT_EQ(reveal.x1, 0.16);
    EXPECT_EQ(reveal.y1, 1);
    EXPECT_EQ(reveal.x2, 0.3);
    EXPECT_EQ(reveal.y2, 1);
    EXPECT_EQ(collapse.x1, 0.7);
    EXPECT_EQ(collapse.y1, 0);
    EXPECT_EQ(collapse.x2, 0.84);
    EXPECT_EQ(collapse.y2, 0);
    // Reveal is past 0.8 at a quarter of the time, while collapse is still under 0.2 at half the
    // time. Both reach 1 at the end.
    EXPECT_GT(reveal.progress(0.25), 0.8);
    EXPECT_LT(collapse.progress(0.5), 0.2);
    EXPECT_NEAR(reveal.progress(1), 1, 1e-9);
    EXPECT_NEAR(collapse.progress(1), 1, 1e-9);
}

/*
 * Tests the layout of spectrum bars. Bars share the frame width with 3-point gaps, keep a 1-point
 * minimum width, stand on the bottom edge with a 3-point floor on height, and are dimmed to 0.28
 * opacity when not playing.
 */
#include "app/SpectrumBarsGeometry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quenly {
namespace {

using Bar = SpectrumBarsGeometry::Bar;

TEST(SpectrumBarsGeometry, NoLevelsDrawNoBars) {
    EXPECT_TRUE(SpectrumBarsGeometry::bars({}, true, 200, 26).empty());
}

TEST(SpectrumBarsGeometry, BarsShareTheWidthWithThreePointGaps) {
    // The width is (200 − 27 × 3) / 28 = 4.25, and bar 1 starts at 4.25 + 3 = 7.25.
    EXPECT_DOUBLE_EQ(SpectrumBarsGeometry::barWidth(200, 28), 4.25);
    const auto bars = SpectrumBarsGeometry::bars(std::vector<float>(28, 0.5f), true, 200, 26);
    ASSERT_EQ(bars.size(), 28u);
    EXPECT_DOUBLE_EQ(bars[1].x, 7.25);
    EXPECT_DOUBLE_EQ(bars[27].x + bars[27].width, 200);
}

TEST(SpectrumBarsGeometry, NarrowFramesKeepOnePointBarsAndOverflow) {
    // (100 − 81) / 28 is under 1, so the width is held at 1 and the last bar ends at 27 × 4 + 1 =
    // 109, past the 100-point frame.
    EXPECT_DOUBLE_EQ(SpectrumBarsGeometry::barWidth(100, 28), 1);
    const auto bars = SpectrumBarsGeometry::bars(std::vector<float>(28, 0.5f), true, 100, 26);
    EXPECT_DOUBLE_EQ(bars.back().x + bars.back().width, 109);
}

TEST(SpectrumBarsGeometry, HeightsStandOnTheBottomEdge) {
    const std::vector<float> levels{0, 0.5f, 1, 2, std::numeric_limits<float>::quiet_NaN()};
    const auto playing = SpectrumBarsGeometry::bars(levels, true, 100, 20);
    // Height is level × 20 with a floor of 3. Level 2 gives 40 with no upper clamp, and NaN falls
    // to the floor.
    const std::vector<double> heights{3, 10, 20, 40, 3};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        EXPECT_DOUBLE_EQ(playing[i].height, heights[i]) << i;
        EXPECT_DOUBLE_EQ(playing[i].y + playing[i].height, 20) << i;
    }
    // When not playing, every bar is drawn at the 3-point floor whatever its level.
    for (const Bar& bar : SpectrumBarsGeometry::bars(levels, false, 100, 20)) EXPECT_DOUBLE_EQ(bar.height, 3);
    EXPECT_DOUBLE_EQ(SpectrumBarsGeometry::opacity(false), 0.28);
    EXPECT_DOUBLE_EQ(SpectrumBarsGeometry::opacity(true), 1);
}

}  // namespace
}  // namespace quenly

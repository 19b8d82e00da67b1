/*
 * Checks waveform bar sizes: the width splits what is left after 40.5 points among the bars, with
 * a floor of 1.5 (also for zero bars), and the height scales the level by the available height,
 * with a floor of 3 for zero, negative, NaN and infinite levels.
 */
#include "app/AudioWaveformGeometry.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace quenly;

TEST(AudioWaveformGeometryTest, BarWidth) {
    EXPECT_DOUBLE_EQ(AudioWaveformGeometry::barWidth(178, 28), (178 - 40.5) / 28);
    EXPECT_EQ(AudioWaveformGeometry::barWidth(20, 28), 1.5);
    EXPECT_EQ(AudioWaveformGeometry::barWidth(178, 0), 1.5);
}

TEST(AudioWaveformGeometryTest, BarHeight) {
    EXPECT_DOUBLE_EQ(AudioWaveformGeometry::barHeight(20, 0.34f), 20 * double(0.34f));
    EXPECT_EQ(AudioWaveformGeometry::barHeight(20, 1), 20);
    EXPECT_EQ(AudioWaveformGeometry::barHeight(20, 0), 3);
    EXPECT_EQ(AudioWaveformGeometry::barHeight(20, -1), 3);
    EXPECT_EQ(AudioWaveformGeometry::barHeight(20, std::numeric_limits<float>::quiet_NaN()), 3);
    EXPECT_EQ(AudioWaveformGeometry::barHeight(20, std::numeric_limits<float>::infinity()), 3);
}

/*
 * Checks the bar levels of the transcribing animation. Each bar follows a travelling sine mapped
 * into 0.18–0.80, the resting row is 28 bars at 0.34, and computing a frame allocates nothing on
 * the heap.
 */
#include "app/TranscribingWave.hpp"

#include "tests/support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace quenly;

TEST(TranscribingWaveTest, LevelsOfTheMovingWave) {
    const auto start = TranscribingWave::levels(0);
    EXPECT_EQ(start[0], 0.49f);
    // A level is 0.18 + 0.62·(sin(phase)+1)/2, so it spans 0.18 to 0.80. Bar 0 starts at phase 0,
    // giving 0.18 + 0.31 = 0.49, and bar 1 starts at phase −0.28.
    EXPECT_EQ(start[1], static_cast<float>(0.18 + 0.62 * (std::sin(-0.28) + 1) / 2));
    for (const double t : {0.0, 0.37, 1.0, 12.5, 1e6}) {
        for (const float level : TranscribingWave::levels(t)) {
            EXPECT_GE(level, 0.18f);
            EXPECT_LE(level, 0.80f);
        }
    }
    // Each bar lags its left neighbour: the crest moves to the right.
    const double lag = 0.28 / 4.4;
    EXPECT_FLOAT_EQ(TranscribingWave::levels(1 + lag)[5], TranscribingWave::levels(1)[4]);
    // It repeats every 2π / 4.4 s.
    EXPECT_NEAR(TranscribingWave::levels(2 * 3.141592653589793 / 4.4)[7], TranscribingWave::levels(0)[7], 1e-6);
}

TEST(TranscribingWaveTest, RestingLevels) {
    EXPECT_EQ(TranscribingWave::restingLevels().size(), 28u);
    for (const float level : TranscribingWave::restingLevels()) EXPECT_EQ(level, 0.34f);
}

TEST(TranscribingWaveTest, AFrameAllocatesNothing) {
    ASSERT_TRUE(testsupport::allocationCountingWorks());
    (void)TranscribingWave::restingLevels();
    const auto before = testsupport::countedAllocations.load();
    float sum = 0;
    {
        testsupport::CountingScope counting;
        // Sixty frames at 30 per second cover 2 s of the wave. The sum keeps the results in use.
        for (int frame = 0; frame < 60; ++frame) sum += TranscribingWave::levels(frame / 30.0)[3];
        sum += TranscribingWave::restingLevels()[0];
    }
    EXPECT_EQ(testsupport::countedAllocations.load(), before);
    EXPECT_GT(sum, 0);
}

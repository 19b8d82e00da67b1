/*
 * Checks the LuxTtsSolver free functions on small hand-worked inputs. It covers the feature length
 * from prompt rate and speed, the shifted time grid, the frame-to-token index with its
 * degenerate-duration error, and the anchored Euler update.
 */
#include "engine/TTS/LuxTTS/LuxTtsSolver.hpp"

#include "engine/TTS/LuxTTS/LuxTtsError.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaro {
namespace {

namespace S = LuxTtsSolver;

// Expected lengths are the prompt frames plus the text tokens at the prompt's frames per token,
// divided by speed and rounded up. So 100 + 10·20 = 300, and at speed 1.5 the 133.3 extra frames
// round up to 134.
TEST(LuxTtsSolverTest, FeaturesLengthFollowsThePromptsRateAndTheSpeed) {
    EXPECT_EQ(S::featuresLength(100, 10, 20, 1.0), 300);
    EXPECT_EQ(S::featuresLength(100, 10, 20, 2.0), 200);
    EXPECT_EQ(S::featuresLength(100, 10, 20, 1.5), 234);
    EXPECT_EQ(S::featuresLength(150, 15, 30, 0.5), 750);
    // Left to right: 7 / 3 × 3 is 7 exactly in double, so no extra frame.
    EXPECT_EQ(S::featuresLength(7, 3, 3, 1.0), 14);
}

// The expected grids equal s·t/(1 + (s − 1)·t) on the uniform steps: at s = 0.5, 0.25 becomes
// 0.125/0.875 = 1/7, and s = 1 leaves the grid uniform.
TEST(LuxTtsSolverTest, TimeStepsAreShiftedTowardsZero) {
    const std::vector<double> expected{0.0, 1.0 / 7.0, 1.0 / 3.0, 0.6, 1.0};
    EXPECT_EQ(S::timeSteps(4, 0.5), expected);
    EXPECT_EQ(S::timeSteps(4, 1.0), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
    EXPECT_EQ(S::timeSteps(1, 0.5), (std::vector<double>{0.0, 1.0}));
}

// Each token takes floor(frames / tokens) frames and the leftover frames go to index `tokens`, so
// 10 frames over 3 tokens leave one frame on slot 3.
TEST(LuxTtsSolverTest, TokensIndexGivesEachTokenItsFramesAndTheRestToThePadSlot) {
    EXPECT_EQ(S::tokensIndex(3, 10), (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
    EXPECT_EQ(S::tokensIndex(4, 4), (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(S::tokensIndex(1, 3), (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_EQ(S::tokensIndex(2, 5), (std::vector<std::int64_t>{0, 0, 1, 1, 2}));
}

TEST(LuxTtsSolverTest, TokensIndexRejectsFewerFramesThanTokens) {
    try {
        S::tokensIndex(3, 2);
        FAIL() << "no error";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.errorCase(), LuxTtsError::Case::degenerateDuration);
        EXPECT_EQ(error.featuresLength(), 2);
        EXPECT_EQ(error.tokensCount(), 3);
    }
}

// Non-final steps interpolate between the projections x0 and x1, while the last step returns x1.
// The final check bounds the gap to a plain Euler step to rounding, with a tiny floor so a zero
// value still compares.
TEST(LuxTtsSolverTest, AnchorEulerUpdateGoesThroughBothProjections) {
    const std::vector<double> x{0.3, -1.25, 2.0 / 3.0, 1e-9, 7.5};
    const std::vector<double> v{-0.7, 0.1, 3.0, -2.5e-3, 1.0 / 7.0};
    const double tCur = 1.0 / 7.0, tNext = 1.0 / 3.0;
    const auto next = S::anchorEulerUpdate(x, v, tCur, tNext, false);
    const auto last = S::anchorEulerUpdate(x, v, tCur, tNext, true);
    ASSERT_EQ(next.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double x1 = x[i] + (1.0 - tCur) * v[i];
        const double x0 = x[i] - tCur * v[i];
        EXPECT_EQ(next[i], (1.0 - tNext) * x0 + tNext * x1) << i;
        EXPECT_EQ(last[i], x1) << i;
        const double plain = x[i] + (tNext - tCur) * v[i];
        EXPECT_LE(std::abs(next[i] - plain), 1e-12 * std::max(std::abs(plain), 1e-300)) << i;
    }
}

TEST(LuxTtsSolverTest, AFullStepFromZeroToOneAddsTheVelocity) {
    const std::vector<double> x{0.5, -2.0}, v{1.5, 0.25};
    EXPECT_EQ(S::anchorEulerUpdate(x, v, 0.0, 1.0, false), (std::vector<double>{2.0, -1.75}));
    EXPECT_EQ(S::anchorEulerUpdate(x, v, 0.0, 1.0, true), (std::vector<double>{2.0, -1.75}));
}

}  // namespace
}  // namespace tessaro

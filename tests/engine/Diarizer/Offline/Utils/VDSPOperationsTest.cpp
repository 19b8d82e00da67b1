/*
 * Checks VDSPOperations::l2Normalize and logSumExp on small vectors. Normalization scales to unit
 * length, returns zero and empty vectors unchanged, and spreads a NaN to every element.
 * Log-sum-exp stays finite at ±1000, where exp alone would overflow or underflow, and gives
 * negative infinity for an empty input.
 */
#include "engine/Diarizer/Offline/Utils/VDSPOperations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tessaro {
namespace {

TEST(VDSPOperationsTest, L2NormalizeScalesToUnitLength) {
    const std::vector<float> values{3.0f, 4.0f};
    EXPECT_EQ(VDSPOperations::l2Normalize(values), (std::vector<float>{0.6f, 0.8f}));
}

TEST(VDSPOperationsTest, L2NormalizeKeepsZeroAndEmptyVectors) {
    const std::vector<float> zeros{0.0f, 0.0f};
    // A zero norm leaves the values as they are instead of dividing by zero.
    EXPECT_EQ(VDSPOperations::l2Normalize(zeros), zeros);
    EXPECT_TRUE(VDSPOperations::l2Normalize(std::vector<float>{}).empty());
}

TEST(VDSPOperationsTest, L2NormalizeOfNaNNormGivesNaNValues) {
    const std::vector<float> values{std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.0f};
    const auto normalized = VDSPOperations::l2Normalize(values);
    ASSERT_EQ(normalized.size(), 3u);
    for (const float value : normalized) EXPECT_TRUE(std::isnan(value));
}

TEST(VDSPOperationsTest, LogSumExpCases) {
    struct Case {
        std::vector<float> values;
        float expected;
    };
    const Case cases[] = {
        {{0.0f, 0.0f}, std::log(2.0f)},
        {{1000.0f, 1000.0f}, 1000.0f + std::log(2.0f)},  // no overflow
        {{-1000.0f, -1000.0f}, -1000.0f + std::log(2.0f)},  // no underflow to -inf
        {{1.0f, 2.0f, 3.0f}, 3.4076059f},
        {{5.0f}, 5.0f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(c.values), c.expected);
}

TEST(VDSPOperationsTest, LogSumExpOfEmptyIsNegativeInfinity) {
    EXPECT_EQ(VDSPOperations::logSumExp(std::vector<float>{}), -std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace tessaro

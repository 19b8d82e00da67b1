/*
 * Tests SystemRandom::uniformFloat: values lie in [0, 1) on the 2^-24 grid and are nearly all
 * distinct, with a mean near one half. Separate threads draw different sequences.
 */
#include "platform/foundation/SystemRandom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

namespace platform::foundation {
namespace {

// Every value in [0, 1) on the 2^-24 grid.
void expectUniformGrid(const std::vector<float>& values) {
    for (const float value : values) {
        ASSERT_GE(value, 0.0f);
        ASSERT_LT(value, 1.0f);
        const float scaled = value * 0x1.0p24f;
        // A value k·2^-24 scales back to the integer k, so any fractional part means the value is
        // off the grid.
        ASSERT_EQ(scaled, std::floor(scaled)) << value;
    }
}

TEST(SystemRandomTest, UniformFloatsLieOnTheTwentyFourBitGridAndVary) {
    // Past one 4 KiB block, so a refill is crossed.
    std::vector<float> values;
    for (int index = 0; index < 3000; ++index) values.push_back(SystemRandom::uniformFloat());
    expectUniformGrid(values);
    // 3000 draws from 2^24 grid points rarely collide, so at least 2900 distinct values are
    // required.
    EXPECT_GT(std::set<float>(values.begin(), values.end()).size(), 2900u);
    double sum = 0;
    for (const float value : values) sum += value;
    EXPECT_NEAR(sum / static_cast<double>(values.size()), 0.5, 0.05);
}

TEST(SystemRandomTest, ThreadsDrawTheirOwnValues) {
    std::vector<std::vector<float>> perThread(4);
    std::vector<std::thread> threads;
    for (auto& values : perThread) {
        threads.emplace_back([&values] {
            for (int index = 0; index < 2000; ++index) values.push_back(SystemRandom::uniformFloat());
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::vector<float>> distinct;
    for (const auto& values : perThread) {
        expectUniformGrid(values);
        distinct.insert(values);
    }
    // Four distinct vectors mean no two threads drew the same 2000 values.
    EXPECT_EQ(distinct.size(), perThread.size());
}

}  // namespace
}  // namespace platform::foundation

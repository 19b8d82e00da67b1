#include "app/NoiseRenderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quenly {
namespace {

TEST(NoiseGeneratorTest, FirstStepsOfSeedOneMatchTheWorkedValues) {
    NoiseGenerator white(NoiseColor::white, 1);
    white.next();
    EXPECT_EQ(white.seed, 0x2000001u);
    EXPECT_EQ((white.seed * 0x2545F4914F6CDD1DULL) >> 40, 4711630u);
    // With softened starting at 0, the first white sample is whiteGain * 0.45 * w.
    EXPECT_FLOAT_EQ(white.softened / 0.45f, -0.43832994f);

    NoiseGenerator second(NoiseColor::brown, 1);
    second.next();
    const float before = second.brown;
    second.next();
    // brown' = (brown + 0.02 w) / 1.02 gives back the second w.
    EXPECT_NEAR((second.brown * 1.02f - before) / 0.02f, 0.34227443f, 1e-5f);
}

TEST(NoiseGeneratorTest, FirstSampleOfEachColourWithSeedOne) {
    const struct {
        NoiseColor color;
        float sample;
    } cases[] = {{NoiseColor::white, -0.041619424f}, {NoiseColor::pink, -0.037905563f}, {NoiseColor::brown, -0.015771283f}};
    for (const auto& c : cases) {
        NoiseGenerator generator(c.color, 1);
        EXPECT_EQ(generator.next(), c.sample) << rawValue(c.color);
    }
}

TEST(NoiseGeneratorTest, SeedZeroIsReplacedAndEqualSeedsAgree) {
    for (const auto color : allNoiseColors) {
        NoiseGenerator zero(color, 0), replaced(color, 0x9E3779B97F4A7C15ULL), same(color, 0x9E3779B97F4A7C15ULL);
        EXPECT_EQ(zero.seed, 0x9E3779B97F4A7C15ULL);
        for (int i = 0; i < 1000; ++i) {
            const float sample = zero.next();
            EXPECT_EQ(sample, replaced.next());
            EXPECT_EQ(sample, same.next());
        }
    }
}

TEST(NoiseGeneratorTest, WhiteAndBrownStayWithinTheirGains) {
    NoiseGenerator white(NoiseColor::white, 12345), brown(NoiseColor::brown, 67890);
    float whitePeak = 0, brownPeak = 0;
    for (int i = 0; i < 10'000'000; ++i) {
        whitePeak = std::max(whitePeak, std::fabs(white.next()));
        brownPeak = std::max(brownPeak, std::fabs(brown.next()));
    }
    EXPECT_LE(whitePeak, 0.211f);
    EXPECT_LE(brownPeak, 1.835f);
    EXPECT_GT(whitePeak, 0.1f);
}

class NoiseRendererTest : public ::testing::Test {
protected:
    NoiseRenderer renderer{NoiseGenerator(NoiseColor::pink, 7), NoiseGenerator(NoiseColor::pink, 8)};
    std::vector<float> left = std::vector<float>(64, 9.0f), right = std::vector<float>(64, 9.0f);
    float* channels[2] = {left.data(), right.data()};
};

TEST_F(NoiseRendererTest, ZeroFramesWriteNothingAndAdvanceNothing) {
    EXPECT_EQ(renderer.render(0, {channels, 2}), 0);
    EXPECT_EQ(renderer.left.seed, 7u);
    EXPECT_EQ(renderer.right.seed, 8u);
    EXPECT_EQ(left[0], 9.0f);
}

TEST_F(NoiseRendererTest, OneBufferAdvancesOnlyTheLeftGenerator) {
    NoiseGenerator expected(NoiseColor::pink, 7);
    EXPECT_EQ(renderer.render(64, {channels, 1}), 0);
    for (const float sample : left) EXPECT_EQ(sample, expected.next());
    EXPECT_EQ(renderer.right.seed, 8u);
    EXPECT_EQ(right[0], 9.0f);
}

TEST_F(NoiseRendererTest, TwoBuffersFollowTheirOwnGenerators) {
    NoiseGenerator expectedLeft(NoiseColor::pink, 7), expectedRight(NoiseColor::pink, 8);
    EXPECT_EQ(renderer.render(64, {channels, 2}), 0);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(left[i], expectedLeft.next());
        EXPECT_EQ(right[i], expectedRight.next());
    }
}

TEST(NoiseRenderBlockTest, ChannelsDifferAndTheSilenceFlagIsUntouched) {
    auto block = makeRenderBlock(NoiseColor::white);
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    bool silence = false;
    EXPECT_EQ(block(silence, 0, 256, {channels, 2}), 0);
    EXPECT_FALSE(silence);
    EXPECT_NE(left, right);
    const NoiseRenderer renderer(NoiseColor::brown);
    EXPECT_NE(renderer.left.seed, renderer.right.seed);
    EXPECT_EQ(renderer.left.color, NoiseColor::brown);
}

}  // namespace
}  // namespace quenly

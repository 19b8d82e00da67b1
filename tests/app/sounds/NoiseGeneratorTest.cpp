/*
 * Pins the noise generators and renderers bit for bit. A generator advances a 64-bit seed with
 * shift-xor steps and turns the top 24 bits of the multiplied seed into a value w in [-1, 1). It
 * then shapes w by colour: a one-pole smoother for white, six leaky filters plus a one-sample
 * delay for pink, and a leaky integrator for brown, each scaled by a fixed gain. literalSample
 * restates that arithmetic as the reference. The renderer tests check that NoiseRenderer fills the
 * left and right buffers from its own two generators, advancing only the generators whose buffers
 * it writes.
 */
#include "app/NoiseRenderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quenly {
namespace {

// Trace for seed 1: shifting right by 12 gives 0, so x stays 1. Shifting left by 25 and xoring
// sets bit 25, giving 0x2000001. Shifting right by 27 gives 0, so the seed stays 0x2000001.
// Multiplying and keeping the top 24 bits gives 4711630, and 4711630 / 8388608 - 1 = -0.43833.
TEST(NoiseGeneratorTest, FirstStepsOfSeedOneMatchTheWorkedValues) {
    NoiseGenerator white(NoiseColor::white, 1);
    white.next();
    EXPECT_EQ(white.seed, 0x2000001u);
    EXPECT_EQ((white.seed * 0x2545F4914F6CDD1DULL) >> 40, 4711630u);
    // With softened starting at 0, the first white sample is whiteGain * 0.45 * w.
    EXPECT_FLOAT_EQ(white.softened / 0.45f, -0.43832994f);

    // Brown keeps its integrator in the public brown field, so two successive values let the test
    // solve for the w used in the second step.
    NoiseGenerator second(NoiseColor::brown, 1);
    second.next();
    const float before = second.brown;
    second.next();
    // brown' = (brown + 0.02 w) / 1.02 gives back the second w.
    EXPECT_NEAR((second.brown * 1.02f - before) / 0.02f, 0.34227443f, 1e-5f);
}

// Worked from w = -0.43833. White is 0.211 * 0.45 * w = -0.041619. Pink's six filters sum to
// 1.1109856 w; adding 0.5362 w and multiplying by 0.0525 gives -0.037906. Brown is 1.835 * 0.02 w
// / 1.02 = -0.015771.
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

// A zero seed never changes under the shift-xor steps and would give w = -1 forever, so the
// generator swaps it for a fixed constant. A generator built with that constant must then produce
// the same stream.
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

// The bounds follow from the arithmetic. w lies in [-1, 1), and both the white smoother and the
// brown step (brown + 0.02 w) / 1.02 keep their state within [-1, 1], so the outputs stay within
// the gains 0.211 and 1.835. The lower check shows that white really reaches a sizeable part of
// its range.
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

// Both generators are pink, with seeds 7 and 8, and every buffer sample starts at 9.0 so that
// untouched samples stay visible.
class NoiseRendererTest : public ::testing::Test {
protected:
    NoiseRenderer renderer{NoiseGenerator(NoiseColor::pink, 7), NoiseGenerator(NoiseColor::pink, 8)};
    std::vector<float> left = std::vector<float>(64, 9.0f), right = std::vector<float>(64, 9.0f);
    float* channels[2] = {left.data(), right.data()};
};

// render returns 0 in every call shown. With zero frames the seeds keep their initial values and
// the buffers keep their 9.0 fill.
TEST_F(NoiseRendererTest, ZeroFramesWriteNothingAndAdvanceNothing) {
    EXPECT_EQ(renderer.render(0, {channels, 2}), 0);
    EXPECT_EQ(renderer.left.seed, 7u);
    EXPECT_EQ(renderer.right.seed, 8u);
    EXPECT_EQ(left[0], 9.0f);
}

// A channel span of size one writes only the left buffer, sample by sample like a fresh seed-7
// generator, and the right generator does not advance.
TEST_F(NoiseRendererTest, OneBufferAdvancesOnlyTheLeftGenerator) {
    NoiseGenerator expected(NoiseColor::pink, 7);
    EXPECT_EQ(renderer.render(64, {channels, 1}), 0);
    for (const float sample : left) EXPECT_EQ(sample, expected.next());
    EXPECT_EQ(renderer.right.seed, 8u);
    EXPECT_EQ(right[0], 9.0f);
}

// The Part's arithmetic written out plainly, one statement per step, as the reference.
float literalSample(NoiseColor color, std::uint64_t& seed, float (&b)[7], float& brown, float& softened) {
    std::uint64_t x = seed;
    x = x ^ (x >> 12);
    x = x ^ (x << 25);
    x = x ^ (x >> 27);
    seed = x;
    // The top 24 bits of the product give r in 0..16777215, so w = r / 2^23 - 1 lies in [-1, 1).
    const std::uint64_t r = (x * 0x2545F4914F6CDD1DULL) >> 40;
    const float w = static_cast<float>(r) / 8388608.0f - 1.0f;
    switch (color) {
        case NoiseColor::white:
            // The smoother moves softened 45% of the way toward w each sample, starting from 0.
            softened = softened + (w - softened) * 0.45f;
            return 0.211f * softened;
        case NoiseColor::pink: {
            // Six leaky filters of w with different decay factors; b[6] holds the previous
            // sample's 0.115926 w.
            b[0] = 0.99886f * b[0] + 0.0555179f * w;
            b[1] = 0.99332f * b[1] + 0.0750759f * w;
            b[2] = 0.96900f * b[2] + 0.1538520f * w;
            b[3] = 0.86650f * b[3] + 0.3104856f * w;
            b[4] = 0.55000f * b[4] + 0.5329522f * w;
            b[5] = -0.7616f * b[5] - 0.0168980f * w;
            // Float addition is not associative, so the sum is written in one fixed grouping;
            // another grouping could differ in the last bit and fail the bit-for-bit comparison.
            const float s = ((((b[0] + b[1]) + b[2]) + b[3]) + b[4]) + b[5];
            // b[6] is read before it is overwritten, which delays that term by one sample.
            const float p = 0.5362f * w + (b[6] + s);
            b[6] = 0.115926f * w;
            return 0.0525f * p;
        }
        case NoiseColor::brown:
            // The new value adds a small share of w to the old one and divides by 1.02, so the
            // state decays toward zero.
            brown = (brown + 0.02f * w) / 1.02f;
            return 1.835f * brown;
    }
    // Reached only for a colour outside the three cases.
    return 0;
}

// The generator and the literal model start from the same seed and zeroed filter state. Any sample
// that differs in any bit over a million steps is counted.
TEST(NoiseGeneratorTest, EveryColourFollowsTheLiteralArithmeticBitForBit) {
    for (const auto color : allNoiseColors) {
        NoiseGenerator generator(color, 0xC0FFEE);
        std::uint64_t seed = 0xC0FFEE;
        float b[7] = {}, brown = 0, softened = 0;
        int differing = 0;
        for (int i = 0; i < 1'000'000; ++i) {
            differing += generator.next() != literalSample(color, seed, b, brown, softened);
        }
        EXPECT_EQ(differing, 0) << rawValue(color);
    }
}

// Both channels side by side give what each generator gives alone, whatever the buffer
// sizes (odd ones included), and leave both generators in the same state.
TEST(NoiseRendererPairTest, TwoBuffersFollowTheirOwnGeneratorsInEveryColour) {
    for (const auto color : allNoiseColors) {
        NoiseRenderer renderer{NoiseGenerator(color, 7), NoiseGenerator(color, 8)};
        NoiseGenerator expectedLeft(color, 7), expectedRight(color, 8);
        std::vector<float> left(4096), right(4096);
        float* channels[2] = {left.data(), right.data()};
        int differing = 0;
        // The sizes total 22019 frames per channel. After each call the reference generators
        // replay exactly the frames just written; the zero call writes nothing.
        for (const std::uint32_t frames : {1u, 3u, 512u, 4096u, 0u, 1023u, 4096u, 4096u, 4096u, 4096u}) {
            EXPECT_EQ(renderer.render(frames, {channels, 2}), 0);
            for (std::uint32_t i = 0; i < frames; ++i) {
                differing += left[i] != expectedLeft.next();
                differing += right[i] != expectedRight.next();
            }
        }
        EXPECT_EQ(differing, 0) << rawValue(color);
        // After all calls the full state of each generator, pink filters included, must equal that
        // of its reference. This shows the renderer consumed exactly one value per frame per
        // channel.
        for (const auto& [rendered, expected] : {std::pair{&renderer.left, &expectedLeft}, {&renderer.right, &expectedRight}}) {
            EXPECT_EQ(rendered->seed, expected->seed);
            EXPECT_EQ(rendered->pink, expected->pink);
            EXPECT_EQ(rendered->brown, expected->brown);
            EXPECT_EQ(rendered->softened, expected->softened);
        }
    }
}

// The block returns 0 and leaves the silence flag false. Left and right differing shows that the
// two channels are not copies of one generator.
TEST(NoiseRenderBlockTest, ChannelsDifferAndTheSilenceFlagIsUntouched) {
    auto block = makeRenderBlock(NoiseColor::white);
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    bool silence = false;
    EXPECT_EQ(block(silence, 0, 256, {channels, 2}), 0);
    EXPECT_FALSE(silence);
    EXPECT_NE(left, right);
    // A renderer built from a colour alone gives its generators distinct seeds and that colour.
    const NoiseRenderer renderer(NoiseColor::brown);
    EXPECT_NE(renderer.left.seed, renderer.right.seed);
    EXPECT_EQ(renderer.left.color, NoiseColor::brown);
}

}  // namespace
}  // namespace quenly

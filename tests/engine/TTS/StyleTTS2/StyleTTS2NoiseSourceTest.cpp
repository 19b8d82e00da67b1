/*
 * Pins the StyleTTS2 sampler's Gaussian noise, bit for bit, to a separate transcription of its
 * algorithm. transcribed replays SplitMix64 into 53-bit uniforms and the cosine branch of
 * Box-Muller. bits compares floats by their bit patterns, so near-equal values cannot pass. The
 * tests cover the replacement seed for 0, equality of array and single draws, two state steps per
 * value, the zero-draw guard and the refusal of negative counts.
 */
#include "engine/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

using tessaro::StyleTTS2NoiseSource;

namespace {

constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ULL;

// The sampler's noise transcribed step by step: SplitMix64, 53-bit uniforms,
// zero draws lifted to the smallest normal double, the cosine of Box-Muller.
std::vector<float> transcribed(std::uint64_t seed, int count) {
    // Seed 0 is swapped for a fixed non-zero seed, which the seed-zero test checks through
    // state().
    std::uint64_t state = seed == 0 ? 0xDEADBEEFCAFEBABEULL : seed;
    const auto uniform = [&] {
        // The state moves by golden, wrapping mod 2^64, before each mix. The mixed value never
        // feeds back into the state.
        state += golden;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z = z ^ (z >> 31);
        // The top 53 bits times 2^-53 give a uniform value in [0, 1).
        const double u = double(z >> 11) * std::ldexp(1.0, -53);
        // A zero here would make log(u1) infinite, so it is lifted, which caps the radius at about
        // 37.6.
        return u == 0.0 ? 2.2250738585072014e-308 : u;
    };
    std::vector<float> values;
    for (int i = 0; i < count; ++i) {
        const double u1 = uniform();
        const double u2 = uniform();
        // Each value consumes two uniforms, and the sine half of the pair is discarded.
        values.push_back(float(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2)));
    }
    return values;
}

std::vector<std::uint32_t> bits(const std::vector<float>& values) {
    std::vector<std::uint32_t> out;
    for (const float value : values) out.push_back(std::bit_cast<std::uint32_t>(value));
    return out;
}

}  // namespace

TEST(StyleTTS2NoiseSourceTest, StreamEqualsTheTranscribedStepsBitForBit) {
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()}) {
        StyleTTS2NoiseSource source(seed);
        EXPECT_EQ(bits(source.nextGaussianArray(1280)), bits(transcribed(seed, 1280))) << seed;
    }
}

TEST(StyleTTS2NoiseSourceTest, SeedZeroStandsForTheReplacementSeed) {
    StyleTTS2NoiseSource zero(0);
    StyleTTS2NoiseSource replacement(0xDEADBEEFCAFEBABEULL);
    EXPECT_EQ(zero.state(), 0xDEADBEEFCAFEBABEULL);
    EXPECT_EQ(bits(zero.nextGaussianArray(64)), bits(replacement.nextGaussianArray(64)));
}

TEST(StyleTTS2NoiseSourceTest, EqualSeedsGiveEqualStreamsAndArraysEqualSingleDraws) {
    StyleTTS2NoiseSource first(42);
    StyleTTS2NoiseSource second(42);
    EXPECT_EQ(bits(first.nextGaussianArray(300)), bits(second.nextGaussianArray(300)));

    StyleTTS2NoiseSource arrayed(7);
    StyleTTS2NoiseSource single(7);
    const auto three = arrayed.nextGaussianArray(3);
    const std::vector<float> oneByOne{single.nextGaussian(), single.nextGaussian(), single.nextGaussian()};
    EXPECT_EQ(bits(three), bits(oneByOne));
    // An empty request returns nothing and leaves the state unchanged, so it still matches the
    // three single draws.
    EXPECT_TRUE(arrayed.nextGaussianArray(0).empty());
    EXPECT_EQ(arrayed.state(), single.state());
}

TEST(StyleTTS2NoiseSourceTest, EveryValueAdvancesTheStateByTwoSteps) {
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{5}, std::numeric_limits<std::uint64_t>::max()}) {
        StyleTTS2NoiseSource source(seed);
        const std::uint64_t start = seed == 0 ? 0xDEADBEEFCAFEBABEULL : seed;
        std::uint64_t drawn = 0;
        for (const int more : {1, 8, 81}) {
            source.nextGaussianArray(more);
            drawn += std::uint64_t(more);
            // With two uniforms per value, the state after 1, 9 and 90 values is start + 2 × drawn
            // × golden, wrapping mod 2^64.
            EXPECT_EQ(source.state(), start + 2 * drawn * golden) << seed << " after " << drawn;
        }
    }
}

// SplitMix64 maps state 0 to 0: a seed one step short of it draws u1 = 0.
TEST(StyleTTS2NoiseSourceTest, AZeroDrawKeepsTheValueFinite) {
    // The first draw adds golden and lands the state on 0, which mixes to 0. So u1 = 0 and the
    // guard must apply.
    const std::uint64_t seed = std::uint64_t{0} - golden;
    StyleTTS2NoiseSource source(seed);
    const float value = source.nextGaussian();
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(value), bits(transcribed(seed, 1))[0]);
    const double radius = std::sqrt(-2.0 * std::log(2.2250738585072014e-308));
    // sqrt(-2 ln 2.2250738585072014e-308) = sqrt(1416.8) ≈ 37.64, the largest magnitude the guard
    // allows.
    EXPECT_NEAR(radius, 37.6, 0.05);
    EXPECT_LE(std::fabs(value), radius);
}

TEST(StyleTTS2NoiseSourceTest, NegativeCountIsRefused) {
    StyleTTS2NoiseSource source(3);
    EXPECT_THROW(source.nextGaussianArray(-1), std::invalid_argument);
    // The refusal comes before any draw, so the state stays at the seed.
    EXPECT_EQ(source.state(), 3u);
}

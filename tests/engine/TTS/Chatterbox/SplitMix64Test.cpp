/*
 * Checks SplitMix64's raw 64-bit outputs for seeds 0 and 42 against fixed values, and checks that
 * uniform() yields exact doubles. The other tests pin how many generator steps each draw uses by
 * comparing state with a twin that is stepped by hand. gaussian() is checked against a reference
 * that takes two uniforms u1 and u2, computes sqrt(-2·log(max(u1, 1e-12)))·cos(2π·u2) in long
 * double, and rounds it to float. The u1 floor keeps a zero first uniform from producing an
 * infinite log.
 */
#include "engine/TTS/Chatterbox/Pipeline/SplitMix64.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tessaro {
namespace {

TEST(SplitMix64, PublishedStepsFromZeroAndFromFortyTwo) {
    SplitMix64 zero(0);
    EXPECT_EQ(zero.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(zero.next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(zero.next(), 0x06C45D188009454FULL);
    SplitMix64 seeded(42);
    EXPECT_EQ(seeded.next(), 0xBDD732262FEB6E95ULL);
    EXPECT_EQ(seeded.next(), 0x28EFE333B266F103ULL);
}

// The expected doubles are compared exactly, so any change in how the 64-bit output is scaled
// breaks this test.
TEST(SplitMix64, UniformsAreTheTopFiftyThreeBits) {
    SplitMix64 generator(0);
    EXPECT_EQ(generator.uniform(), 0.88331080821364261);
    EXPECT_EQ(generator.uniform(), 0.43152799704850997);
}

// A gaussian must use exactly two steps and a uniform one. The final next() check shows the two
// generators stay in lockstep after mixed draws.
TEST(SplitMix64, GaussianTakesTwoStepsAndUniformOne) {
    SplitMix64 drawn(7);
    SplitMix64 stepped(7);
    drawn.gaussian();
    stepped.next();
    stepped.next();
    EXPECT_EQ(drawn.state(), stepped.state());
    drawn.uniform();
    stepped.next();
    EXPECT_EQ(drawn.state(), stepped.state());
    SplitMix64 again(7);
    again.gaussian();
    again.uniform();
    EXPECT_EQ(again.next(), drawn.next());
}

TEST(SplitMix64, ZeroFirstUniformIsClampedToFinite) {
    // State 0x61C8864680B583EB makes the next step 0, so u1 is exactly 0.
    SplitMix64 generator(0ULL - 0x9E3779B97F4A7C15ULL);
    SplitMix64 twin(0ULL - 0x9E3779B97F4A7C15ULL);
    // The twin replays the draws gaussian() will make: first the zero u1, then u2, which is used
    // in the expected value.
    ASSERT_EQ(twin.uniform(), 0.0);
    const double u2 = twin.uniform();
    const float value = generator.gaussian();
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_EQ(value, static_cast<float>(std::sqrt(-2.0 * std::log(1e-12)) * std::cos(2.0 * std::numbers::pi * u2)));
}

// A million draws from seed 42 must each land within one float ulp above the rounded long-double
// target. The first draw that misses stops the test and reports its index.
TEST(SplitMix64, GaussiansMatchALongDoubleEvaluation) {
    SplitMix64 generator(42);
    SplitMix64 reference(42);
    for (int draw = 0; draw < 1'000'000; ++draw) {
        const long double u1 = reference.uniform();
        const long double u2 = reference.uniform();
        const long double expected = std::sqrt(-2.0L * std::log(std::max(u1, 1e-12L))) *
                                     std::cos(2.0L * std::numbers::pi_v<long double> * u2);
        const float value = generator.gaussian();
        const float target = static_cast<float>(expected);
        ASSERT_LE(std::abs(value - target), std::abs(std::nextafter(target, INFINITY) - target))
            << "draw " << draw;
    }
}

}  // namespace
}  // namespace tessaro

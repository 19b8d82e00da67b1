/*
 * Checks the seeded noise source used by the synthesizer. Uniform draws are exact steps of 2^-24
 * in (0, 1], and seed 0 gives the same stream as one fixed nonzero seed. Gaussian draws use
 * consecutive uniforms in pairs through Box-Muller, returning the cosine value and then the sine
 * value.
 */
#include "engine/TTS/Zudoror/Pipeline/InflectNoise.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using tessaro::InflectNoise;

TEST(InflectNoise, SeedZeroStartsFromTheIncrement) {
    InflectNoise zero(0);
    // Exact equality holds because each uniform is a whole number of 2^-24 steps, and any count
    // below 2^24 is exact in a float.
    EXPECT_EQ(zero.uniform(), 7239839.0f * 0x1.0p-24f);
    EXPECT_EQ(zero.uniform(), 443486.0f * 0x1.0p-24f);
    InflectNoise a(0);
    // Seed 0 does not yield its own stream: it matches this seed for every gaussian draw.
    InflectNoise b(0x9E3779B97F4A7C15ULL);
    for (int draw = 0; draw < 64; ++draw) EXPECT_EQ(a.gaussian(), b.gaussian());
}

TEST(InflectNoise, GaussiansComeInBoxMullerPairs) {
    InflectNoise uniforms(42);
    const float u1 = uniforms.uniform();
    const float u2 = uniforms.uniform();
    // Box-Muller by hand in float: the radius is sqrt(-2 ln u1) and the angle is u2 times 2π, so
    // both results compare bit for bit.
    const float radius = std::sqrt(std::log(u1) * -2.0f);
    const float theta = u2 * 6.283185f;
    InflectNoise noise(42);
    EXPECT_EQ(noise.gaussian(), radius * std::cos(theta));
    EXPECT_EQ(noise.gaussian(), radius * std::sin(theta));
    // The pair is spent: the next draw starts from the third uniform.
    const float u3 = uniforms.uniform();
    const float u4 = uniforms.uniform();
    EXPECT_EQ(noise.gaussian(), std::sqrt(std::log(u3) * -2.0f) * std::cos(u4 * 6.283185f));
}

TEST(InflectNoise, UniformsStayInTheHalfOpenUnitInterval) {
    InflectNoise noise(7);
    for (int draw = 0; draw < 10000; ++draw) {
        const float value = noise.uniform();
        // Zero must never appear, because the gaussian radius takes log(u1).
        EXPECT_GT(value, 0.0f);
        EXPECT_LE(value, 1.0f);
    }
}

}  // namespace

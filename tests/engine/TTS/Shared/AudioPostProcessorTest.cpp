/*
 * Checks the speech post-processing filters on synthetic sine tones and tiny buffers. The full
 * chain is compared against the rumble high-pass run alone. The de-esser's shelf is measured as a
 * level change in decibels. The smoothing low-pass is checked sample by sample against its
 * one-pole formula.
 */
#include "engine/TTS/Shared/AudioPostProcessor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace post = tessaro::AudioPostProcessor;

namespace {

// Tone of amplitude 0.5 whose phase at sample n is 2π·frequency·n/sampleRate; its mean square is
// 0.125, about −9.03 dB through levelDb.
std::vector<float> sine(double frequency, double sampleRate, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t index = 0; index < count; ++index) {
        samples[index] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequency * index / sampleRate));
    }
    return samples;
}

// RMS level in decibels of the settled part (after the first tenth).
double levelDb(const std::vector<float>& samples) {
    double sum = 0.0;
    // Skipping the first tenth keeps the filters' start-up transient out of the average; for 24000
    // samples the sum runs from index 2400.
    const std::size_t from = samples.size() / 10;
    for (std::size_t index = from; index < samples.size(); ++index) sum += double(samples[index]) * samples[index];
    return 10.0 * std::log10(sum / double(samples.size() - from));
}

// One second of tone at 24 kHz goes through deEss at 6000 Hz with −6, and the difference of the
// two levels is the shelf's gain at that frequency.
double shelfChangeDb(double frequency) {
    auto samples = sine(frequency, 24000.0, 24000);
    const double before = levelDb(samples);
    post::deEss(samples, 24000.0f, 6000.0f, -6.0f);
    return levelDb(samples) - before;
}

}  // namespace

TEST(AudioPostProcessorTest, ShortBuffers) {
    std::vector<float> one{0.25f};
    post::applyTtsPostProcessing(one, 24000.0f, -6.0f, true);
    EXPECT_EQ(one, std::vector<float>{0.25f});

    // Two samples: the high-pass runs, the de-esser (three samples at least) does not.
    std::vector<float> two{0.25f, -0.5f};
    // Reference run of the high-pass alone, so the equality below shows the chain added nothing
    // else for two samples.
    std::vector<float> highPassed = two;
    post::removeRumble(highPassed, 24000.0f, 80.0f);
    post::applyTtsPostProcessing(two, 24000.0f, -6.0f, false);
    EXPECT_EQ(two, highPassed);
    EXPECT_NE(two[1], -0.5f);
}

TEST(AudioPostProcessorTest, ConstantSignalKeepsOnlyItsFirstSample) {
    std::vector<float> constant(6, 0.75f);
    post::removeRumble(constant, 24000.0f, 80.0f);
    EXPECT_EQ(constant, (std::vector<float>{0.75f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(AudioPostProcessorTest, DeEssRunsOnlyForANegativeAmount) {
    const auto input = sine(7000.0, 24000.0, 64);
    auto highPassed = input;
    post::removeRumble(highPassed, 24000.0f, 80.0f);
    // Zero, positive and NaN amounts must all leave the de-esser out, so only the high-pass shows
    // in the result.
    for (float amount : {0.0f, 3.0f, std::numeric_limits<float>::quiet_NaN()}) {
        auto samples = input;
        post::applyTtsPostProcessing(samples, 24000.0f, amount, false);
        EXPECT_EQ(samples, highPassed) << amount;
    }
    auto deEssed = input;
    post::applyTtsPostProcessing(deEssed, 24000.0f, -6.0f, false);
    EXPECT_NE(deEssed, highPassed);
}

TEST(AudioPostProcessorTest, ShelfLowersOnlyTheHighBand) {
    EXPECT_NEAR(shelfChangeDb(10000.0), -6.0, 0.2);
    EXPECT_NEAR(shelfChangeDb(6000.0), -3.0, 0.2);
    EXPECT_NEAR(shelfChangeDb(200.0), 0.0, 0.1);
}

TEST(AudioPostProcessorTest, SmoothingFollowsTheLowPass) {
    std::vector<float> samples{1.0f, 0.0f, 0.0f};
    post::smoothHighFrequencies(samples, 24000.0f, 10000.0f);
    // With a 10 kHz cutoff at 24 kHz, rc ≈ 1.59e-5 s, dt ≈ 4.17e-5 s and alpha ≈ 0.724, so the
    // expected outputs are about 0.276 and 0.076. Exact equality needs this float arithmetic to
    // match the filter's.
    const float rc = 1.0f / (6.283185f * 10000.0f);
    const float dt = 1.0f / 24000.0f;
    const float alpha = dt / (rc + dt);
    EXPECT_EQ(samples[0], 1.0f);
    EXPECT_EQ(samples[1], (1.0f - alpha) * 1.0f + alpha * 0.0f);
    EXPECT_EQ(samples[2], (1.0f - alpha) * samples[1] + alpha * 0.0f);
}
